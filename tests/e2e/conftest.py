"""The end-to-end harness: the real show in real desktops, sound servers and browsers.

Run from CTest: python3 -m pytest tests/e2e --build BUILD [--sanitized] [-k CASES]. Each test makes
its runs in BUILD/tests/runs/<run> and records its checks; a check is passed, failed or not judged
(its surroundings did not keep time), and the summary counts them with the reasons."""
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
checks = []  # (test, description, verdict) of the whole session
outcomes = []  # (outcome, why skipped) of each test


def pytest_addoption(parser):
    parser.addoption("--build", default="build", help="the build folder (its show, tests and timeline)")
    parser.addoption("--sanitized", action="store_true", help="the build has the sanitizers")


def pytest_configure(config):
    sys.path.insert(0, str(Path(config.getoption("--build")).resolve() / "timeline"))


@pytest.fixture(scope="session")
def build(request):
    return Path(request.config.getoption("--build")).resolve()


@pytest.fixture(scope="session")
def sanitized(request):
    return request.config.getoption("--sanitized")


@pytest.fixture(scope="session")
def show(build):
    return build / "show"


@pytest.fixture(scope="session")
def audio_check(build):
    return str(build / "tests" / "audio_check")


@pytest.fixture(scope="session")
def probe(build, sanitized):
    """The probe library, preloaded into the show to watch it from outside; not beside the
    sanitizers, whose runtime must come first."""
    return None if sanitized else build / "tests" / "libshow_probe.so"


@pytest.fixture(scope="session")
def media():
    return HERE.parent.parent / "media"


@pytest.fixture(scope="session")
def icon():
    return HERE.parent.parent / "desktop" / "org.brimvale.show.png"


@pytest.fixture(scope="session")
def out(build):
    folder = build / "tests" / "runs"
    folder.mkdir(parents=True, exist_ok=True)
    return folder


@pytest.fixture
def check(request):
    """check(description, verdict): records a check; the test fails at its end if any failed.
    check.each(name, checks): records each (description, verdict) of a run as "NAME: description"."""
    failures = []

    def record(description, verdict):
        outcome = {True: "ok", False: "FAILED", None: "not judged"}[verdict.outcome]
        print(f"{outcome}: {description}" + (f" ({verdict.figure})" if verdict.figure else ""), flush=True)
        checks.append((request.node.name, description, verdict))
        if verdict.outcome is False:
            failures.append(f"{description}: {verdict.figure}")
        return verdict.outcome
    record.each = lambda name, pairs: [record(f"{name}: {description}", verdict) for description, verdict in pairs]
    yield record
    if failures:
        pytest.fail("\n".join(failures), pytrace=False)


def pytest_runtest_logreport(report):
    if report.when == "call" or report.skipped:
        outcomes.append((report.outcome, report.longrepr[2].removeprefix("Skipped: ") if report.skipped else ""))


def all_skipped():
    return outcomes and all(outcome == "skipped" for outcome, _ in outcomes)


def pytest_sessionfinish(session, exitstatus):
    """Every test skipped (what they need is not here): status 77, which CTest shows as skipped."""
    if exitstatus == 0 and all_skipped():
        session.exitstatus = 77


def pytest_terminal_summary(terminalreporter, config):
    """Also appended to BUILD/tests/checks.txt, which the test command shows after CTest (which
    shows a passing test's output to nobody)."""
    if not checks:
        if all_skipped():
            with open(Path(config.getoption("--build")) / "tests" / "checks.txt", "a") as summary:
                summary.write(f"{' '.join(config.args)}: skipped: {outcomes[0][1]}\n")
        return
    counts = {True: 0, False: 0, None: 0}
    for _, _, verdict in checks:
        counts[verdict.outcome] += 1
    judged = counts[True] + counts[False]
    files = " ".join(config.args)
    lines = [f"{files}: {judged} checks judged, {counts[True]} passed, {counts[False]} failed, {counts[None]} not judged"]
    lines += [f"  not judged: {test}: {description}: {verdict.figure}"
              for test, description, verdict in checks if verdict.outcome is None]
    if counts[None] and not judged:
        lines.append("  NOTHING WAS JUDGED: the host did not keep time for any check")
    for line in lines:
        terminalreporter.write_line(line)
    with open(Path(config.getoption("--build")) / "tests" / "checks.txt", "a") as summary:
        summary.write("\n".join(lines) + "\n")
