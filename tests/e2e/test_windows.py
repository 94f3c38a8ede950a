"""The Windows program (scripts/windows.sh's build) under Wine in Xvfb, with a scratch WINEPREFIX:
the whole show with SDL's disk driver writing what it played, the frames' hashes against the
Linux build's, a missing picture, a missing track (in a message box too, started as Explorer
starts it) and the window closed as a window manager does; and on a private PipeWire, through
Wine's PulseAudio driver and the show's WASAPI output, each picture change against its click as
heard."""
import shutil
import subprocess

import pytest

import judge
from desktops import wine
from show_run import STRETCH_MOMENTS, prepare, run_in
from sound import served
from test_web import COUNTERS


@pytest.fixture(scope="module")
def windows(build, out):
    folder = build.parent / "build-windows" / "show"
    if not (folder / "brimvale-show.exe").exists():
        pytest.skip("the Windows program is not built here (scripts/windows.sh)")
    if not wine.loader():
        pytest.skip("Wine is not installed here (Debian serves no wine64 for this release)")
    why = wine.make_prefix(out / "wineprefix")
    if why:
        pytest.fail(f"Wine could not make a prefix: {why}")
    return folder


def run_wine(out, media, windows, name, events=(), **options):
    return run_in(lambda: wine.Wine(out / "wineprefix"), out, media, windows / "brimvale-show.exe", name, events, **options)


def in_wine(out, program, *arguments, cwd=None, display=None):
    env = dict(wine.os.environ, WINEPREFIX=str(out / "wineprefix"), **wine.SETTINGS, **({"DISPLAY": display} if display else {}))
    return subprocess.run([wine.loader(), str(program), *arguments], cwd=cwd, env=env, capture_output=True, text=True, timeout=60)


def test_whole_show(out, media, windows, audio_check, check):
    run = run_wine(out, media, windows, "windows", STRETCH_MOMENTS)
    check("exits with status 1 about 14.5 s after it starts", judge.ends_on_time(run))
    check("each picture, and the dot circles on black, in its stretch", judge.shows_every_stretch(run, media))
    matches = subprocess.run([audio_check, "matches", str(media / "brimvale.mp3"), str(run / "played.raw"), "14"],
                             capture_output=True, text=True)
    check("the sound holds the track from its start", judge.Verdict(matches.returncode == 0, matches.stdout.strip()))


def test_frames(out, media, build, windows, check):
    native = subprocess.run([str(build / "tests" / "frame_hash"), *COUNTERS], capture_output=True, text=True).stdout.split()
    hashed = in_wine(out, windows / "frame_hash.exe", *COUNTERS).stdout.split()
    check(f"frames {' '.join(COUNTERS)}: the Linux build's, hash for hash", judge.Verdict(hashed == native, f"{hashed} against {native}"))
    pictures = [shows for _, _, _, shows in judge.timeline.STRETCHES if shows]
    native = subprocess.run([str(build / "tests" / "frame_hash"), "picture", *pictures], cwd=media, capture_output=True, text=True).stdout
    hashed = in_wine(out, windows / "frame_hash.exe", "picture", *pictures, cwd=media).stdout.replace("\r", "")
    check("each picture's frame: the Linux build's pixels", judge.Verdict(hashed == native, f"{hashed!r} against {native!r}"))


def test_missing_media_and_close(out, media, windows, check):
    # One after another: Wine 10 does not show the windows of one prefix's programs on several X
    # servers at once.
    no_picture = run_wine(out, media, windows, "windows-no_picture", ["5.0"], prepared=lambda run: (run / "q_portal.png").unlink())
    no_music = run_wine(out, media, windows, "windows-no_music", prepared=lambda run: (run / "brimvale.mp3").unlink())
    close = run_wine(out, media, windows, "windows-close", ["3.5", "CLOSE@7.0"])
    check("no_picture: 5.0 s: black", judge.is_black(no_picture.shot("5.0")))
    check("no_picture: still exits with status 1 on time", judge.ends_on_time(no_picture))
    check("no_music: exits with status 2", judge.status_is(no_music, 2))
    # Wine's own helper processes may write to the same stderr.
    said = [line for line in no_music.stderr_lines() if line.startswith("show:")]
    check("no_music: says why", judge.Verdict(said == ['show: cannot open "brimvale.mp3": No such file or directory'],
                                              " | ".join(no_music.stderr_lines())))
    check.each("close", judge.closed_checks(close, 7.0))

    # Started as Explorer starts it, with no console and no standard handles, it says why in a box.
    boxed = prepare(out, "windows-no_music_boxed", media)
    (boxed / "brimvale.mp3").unlink()
    shutil.copy(windows / "brimvale-show.exe", boxed.dir)
    with wine.Wine(out / "wineprefix") as session:
        launched = in_wine(out, windows / "windows_launch.exe", "brimvale-show.exe", cwd=boxed.dir, display=session.display)
    box = launched.stdout.replace("\r", "").splitlines()
    check("no music, and no console: a message box says why, and the status is 2", judge.Verdict(
        launched.returncode == 2 and box[:1] == ["Brimvale Show"] and 'show: cannot open "brimvale.mp3": No such file or directory' in box,
        f"exit status {launched.returncode}; the box: {box}"))


def test_sound_as_heard(out, media, windows, audio_check, check):
    run = served(audio_check, lambda clicks, server: run_wine(
        out, media, windows, "windows-served", STRETCH_MOMENTS, prepared=clicks, audio_driver="default", sound=server))
    check("a private sound server plays to its null sink", judge.Verdict(run.text("server_status") == "0", ""))
    check("exits with status 1 on time", judge.ends_on_time(run))
    check("each picture in its stretch", judge.shows_every_stretch(run, media))
    print("   " + judge.describe_sync(judge.sync_figures(run)))
    check("the server played the clicks in their places", judge.clicks_check(run))
    check("every picture change from 20 ms before to 30 ms after its click as heard", judge.sampled_changes(run))
