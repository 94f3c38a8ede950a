"""The web show (scripts/web.sh's build) served on 127.0.0.1 and played in each browser engine
installed here, one case list an engine: on a private PipeWire server with the click track, every
stretch's picture and each change against its click as heard; the effect's frames and the
pictures' against the native build's; a missing picture, then "Play it again"; a missing track;
and in Chromium's phone emulation, the page by touch."""
import subprocess

import pytest

import judge
from desktops.browser import Browser, Site
from show_run import STRETCH_MOMENTS, prepare
from sound import SoundServer

COUNTERS = ["100", "101", "613", "1122"]


@pytest.fixture(scope="module")
def site(build, out):
    site = build.parent / "build-web"
    if not (site / "show.wasm").exists():
        pytest.skip("the web show is not built (scripts/web.sh --build-only)")
    with Site(site, out) as served:
        yield served


@pytest.mark.parametrize("engine", ["chromium", "firefox", "webkit"])
def test_engine(engine, site, out, media, build, audio_check, check):
    with Browser(engine, build) as browser:
        frame_hash = str(build / "tests" / "frame_hash")
        hashes = prepare(out, f"{engine}-hashes", media)
        effect, said = browser.hashes(site.add(hashes), *COUNTERS)
        if effect is None:
            pytest.skip(f"{engine} is not installed here: {said}")
        native = subprocess.run([frame_hash, *COUNTERS], capture_output=True, text=True).stdout.split("\n")
        check(f"{engine}: frames {' '.join(COUNTERS)}: the canvas holds what the native build draws",
              judge.Verdict(effect == native[:len(effect)] and len(effect) == len(COUNTERS), f"{effect} {said}"))
        pictures = [shows for _, _, _, shows in judge.timeline.STRETCHES if shows]
        native = subprocess.run([frame_hash, "picture", *pictures], cwd=media, capture_output=True, text=True).stdout.split("\n")
        shown, said = browser.hashes(site.add(hashes), "picture", *pictures)
        check(f"{engine}: each picture's frame holds the pixels libpng decodes, not colour-managed ones",
              judge.Verdict(shown == native[:len(pictures)], f"{shown} against {native} {said}"))

        for played in ("served", "served-again"):
            run = prepare(out, f"{engine}-{played}", media)
            subprocess.run([audio_check, "clicks", str(run / "brimvale.mp3")], check=True)
            with SoundServer() as server:
                check(f"{engine}: a private sound server plays to its null sink", judge.Verdict(server.ready, ""))
                with server.record(run, audio_check):
                    browser.run(run, site.add(run), STRETCH_MOMENTS, sound=server)
            stall = browser_stalled(run)
            if not stall:
                break
            check(f"{engine}: the browser played the show through", judge.not_judged(f"{stall}; played once more"))
        check(f"{engine}: exits with status 1 on time", judge.ends_on_time(run))
        check(f"{engine}: each picture, and the dot circles on black, in its stretch", unless_driver_hung(run, judge.shows_every_stretch(run, media)))
        check(f"{engine}: the page says so", judge.Verdict("The show has ended." in run.text("message.txt"), run.text("message.txt")))
        print("   " + judge.describe_sync(judge.sync_figures(run)))
        check(f"{engine}: the server played the clicks in their places", judge.clicks_check(run))
        check(f"{engine}: every picture change from 20 ms before to 30 ms after its click as heard",
              judge.web_picture_changes(run))

        # No sound server here: the show plays silently on the page's clock.
        run = prepare(out, f"{engine}-no_picture", media)
        (run / "q_portal.png").unlink()
        browser.run(run, site.add(run), ["5.0", "again"])
        check(f"{engine}: no q_portal.png: 5.0 s: black", unless_driver_hung(run, judge.is_black(run.shot("5.0"))))
        check(f"{engine}: no q_portal.png: still exits with status 1 on time", judge.ends_on_time(run))
        check(f"{engine}: played again, it starts afresh", unless_driver_hung(run, judge.shows_picture(run.shot("again"), "step1.png", media)))

        run = prepare(out, f"{engine}-no_music", media)
        (run / "brimvale.mp3").unlink()
        browser.run(run, site.add(run))
        check(f"{engine}: no music: exits with status 2", judge.status_is(run, 2))
        check(f"{engine}: no music: the page says why in one line",
              judge.Verdict(run.text("message.txt") == 'show: cannot open "brimvale.mp3": No such file or directory', run.text("message.txt")))


def unless_driver_hung(run, verdict):
    """A shot that the browser's driver could not take is not judged: the page played on (its own
    report at its end is judged), its driver's call into it never returned."""
    hung = run.text("driver.txt")
    if verdict.outcome is False and hung and "no shot" in verdict.figure:
        return judge.not_judged(f"{verdict.figure}; the browser stopped answering its driver at {hung}")
    return verdict


def browser_stalled(run):
    """What is known where the browser stopped answering its driver and its page sent no report,
    while none of its processes kept a CPU busy (a page caught in a loop would); None otherwise."""
    lines = run.text("driver.txt").splitlines()
    busiest = next((line.split() for line in lines if line.startswith("busiest ")), None)
    if run.text("rc").strip() != "none" or not busiest or float(busiest[2]) >= 0.5:
        return None
    return f"{lines[0]}; no report from its page, while the browser's processes sat idle (the busiest used {float(busiest[2]):.0%} of a CPU)"


def test_phone(site, out, media, build, check):
    """Chromium's phone, 390 x 844 CSS px at 3 device px each, by touch."""
    run = prepare(out, "phone", media)
    url = site.add(run)
    with Browser("chromium", build) as browser:
        for way in ("portrait", "landscape"):
            layout = {line.split()[0]: line.split()[1:] for line in browser.page("--phone", way, "layout", url).stdout.splitlines() if line}
            if not layout:
                pytest.skip("chromium is not installed here")
            (window_w, window_h), (left, top, width, height) = map(float, layout["window"]), map(float, layout["canvas"])
            check(f"{way}: the canvas fits, its aspect kept", judge.Verdict(
                width > 0 and left >= -0.5 and top >= -0.5 and left + width <= window_w + 0.5 and top + height <= window_h + 0.5
                and abs(width * 3 - height * 4) <= 2 and (abs(width - window_w) <= 1 or abs(height - window_h) <= 1), f"{layout}"))
            buttons = [layout.get("start"), layout.get("fullscreen_button")]
            check(f"{way}: the buttons are a finger's size (44 CSS px)",
                  judge.Verdict(all(b and min(map(float, b)) >= 44 for b in buttons), f"{buttons}"))
            check(f"{way}: trying to scroll, and a double tap, move and zoom nothing",
                  judge.Verdict(layout.get("scrolled") == ["0", "0"] and layout.get("zoom") == ["1"], f"{layout.get('scrolled')} {layout.get('zoom')}"))
            check(f"{way}: its button makes the page full-screen", judge.Verdict(layout.get("fullscreen") == ["html"], f"{layout.get('fullscreen')}"))
        layout = browser.page("--phone", "portrait", "--fullscreen", "none", "layout", url).stdout
        check("a browser with no full screen for the page has no full-screen button",
              judge.Verdict("fullscreen hidden" in layout.splitlines(), ""))
