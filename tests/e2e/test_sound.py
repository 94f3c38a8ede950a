"""The show on a private PipeWire server, with a track of clicks where the pictures change,
recorded from the server's null sink: through its PulseAudio service (the show's own choice) and
SDL's PipeWire output, beside a busy loop, with the server killed, and with a long buffer."""
import subprocess

import pytest

import judge
from desktops.x11 import Xvfb
from show_run import STRETCH_MOMENTS, run_in
from sound import served


def served_run(out, media, show, audio_check, probe, name, driver, events=(), env=None):
    """The show with the click track on a fresh server, recorded, with shots in every stretch."""
    return served(audio_check, lambda clicks, server: run_in(
        Xvfb, out, media, show, name, [*STRETCH_MOMENTS, *events], prepared=clicks, probe=probe,
        audio_driver=driver, sound=server, env=env))


def served_checks(check, run, media, sanitized, probe):
    check(f"{run.name}: a private sound server plays to its null sink", judge.Verdict(run.text("server_status") == "0", ""))
    check(f"{run.name}: exits with status 1 on time", judge.ends_on_time(run, sanitized=sanitized))
    if probe:
        print("   " + judge.describe_sync(judge.sync_figures(run)))
    check(f"{run.name}: every picture in its stretch", judge.shows_every_stretch(run, media))
    check("no sanitizer report", judge.no_sanitizer_report(run))


@pytest.mark.parametrize("driver", ["default", "pipewire"])
def test_server(driver, out, media, show, audio_check, probe, sanitized, check):
    name = f"server-{driver}"
    run = served_run(out, media, show, audio_check, probe, name, driver)
    served_checks(check, run, media, sanitized, probe)
    # A sound server on a shared host may lose a few milliseconds of sound now and then.
    check(f"{name}: the server played the clicks in their places", judge.clicks_check(run, sanitized=sanitized))
    if driver == "default" and probe:
        check(f"{name}: every picture change within 40 ms of its click as heard", judge.picture_changes(run))
    if probe:
        spinner = subprocess.Popen(["sh", "-c", "while :; do :; done"])
        try:
            busy = served_run(out, media, show, audio_check, probe, f"{name}-busy", driver)
        finally:
            spinner.kill()
        print("   (another process kept a core busy)")
        served_checks(check, busy, media, sanitized, probe)
        if driver == "default":
            check(f"{name}-busy: every picture change within 40 ms of its click as heard", judge.picture_changes(busy))
    killed = served_run(out, media, show, audio_check, probe, f"{name}-killed", driver, ["NOSOUND@7.0"])
    served_checks(check, killed, media, sanitized, probe)
    check(f"{name}-killed: the server played until it was killed, 5 clicks before",
          judge.clicks_check(killed, at_least=4, sanitized=sanitized))


def test_long_buffer(out, media, show, audio_check, probe, sanitized, check):
    """A stream with a long buffer (PULSE_LATENCY_MSEC=200 for the show alone)."""
    if sanitized:
        pytest.skip("the sanitizer build judges no timing")
    run = served_run(out, media, show, audio_check, probe, "server-latency", "default", ["STREAMS@3.0"],
                     env={"PULSE_LATENCY_MSEC": "200"})
    served_checks(check, run, media, sanitized, probe)
    handed = judge.sync_figures(run).get("heard_after_handed", (0, 0))
    latency = [line.strip() for line in run.text("streams.txt").splitlines() if "node.latency" in line]
    check("server-latency: the stream carries latency",
          judge.Verdict(handed[0] >= 50, "clicks 2-7 heard {:.1f} to {:.1f} ms after they were handed over ({})".format(*handed, " ".join(latency))))
    check("server-latency: the server played the clicks in their places", judge.clicks_check(run))
    check("server-latency: every picture change within 40 ms of its click as heard", judge.picture_changes(run))
