"""The show in a bare X server (Xvfb): the whole show with SDL's disk driver writing what it played,
the parts of an X desktop (pings, close, names and icon, a lost display), no media, no sound
output, no display, and signals."""
import os
import subprocess

import judge
from desktops.x11 import Xvfb
from show_run import STRETCH_MOMENTS, launch, prepare, run_in, side_by_side
from sound import SoundServer


def run_x(out, media, show, name, events=(), **options):
    return run_in(Xvfb, out, media, show, name, events, **options)


def test_whole_show(out, media, show, audio_check, sanitized, check):
    run = run_x(out, media, show, "show", [*STRETCH_MOMENTS, "MAPS@7.0"])
    check("exits with status 1 about 14.5 s after it starts", judge.ends_on_time(run, sanitized=sanitized))
    check("presents without a software OpenGL rasteriser", judge.maps_no_software_opengl(run))
    check("each picture, and the dot circles on black, in its stretch", judge.shows_every_stretch(run, media))
    matches = subprocess.run([audio_check, "matches", str(media / "brimvale.mp3"), str(run / "played.raw"), "14"],
                             capture_output=True, text=True)
    check("the sound holds the track from its start", judge.Verdict(matches.returncode == 0, matches.stdout.strip()))
    check("no sanitizer report", judge.no_sanitizer_report(run))


def test_no_music(out, media, show, check):
    run = run_x(out, media, show, "no_music", prepared=lambda run: (run / "brimvale.mp3").unlink())
    check("exits with status 2", judge.status_is(run, 2))
    check("says why", judge.Verdict(run.stderr_lines()[-1:] == ['show: cannot open "brimvale.mp3": No such file or directory'],
                                    " | ".join(run.stderr_lines())))


def test_no_display(out, media, show, check):
    """No X server or Wayland compositor at all, and one lost 0.2 s after the launch, before or
    while SDL takes it (alone, so that it starts quickly)."""
    no_window = "show: cannot open a 1024x768 window: no X server or Wayland compositor answers"
    run = prepare(out, "no_window", media)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    status = subprocess.run([str(show)], cwd=run.dir, capture_output=True, text=True, timeout=30,
                            env=dict(env, XDG_RUNTIME_DIR=str(run.dir), LSAN_OPTIONS="exitcode=0", SDL_AUDIODRIVER="dummy"))
    (run / "stderr.txt").write_text(status.stderr)
    check("no display: exits with status 2", judge.Verdict(status.returncode == 2, f"status {status.returncode}"))
    check("no display: says why, and nothing else", judge.Verdict(run.stderr_lines() == [no_window], " | ".join(run.stderr_lines())))
    early = run_x(out, media, show, "early_lost", ["NODISPLAY@0.2"])
    check("early_lost: a display lost as it starts ends it within a second", judge.ended_within_a_second(early))
    said = {"4": "show: the display was lost", "2": no_window}.get(early.rc)
    check("early_lost: status 4, saying so (or 2, saying why, where it had gone before the show looked)",
          judge.Verdict(said in early.stderr_lines(), f"{early.rc}: {' | '.join(early.stderr_lines())}"))


def test_desktop_side_by_side(out, media, show, probe, icon, sanitized, check):
    """No q_portal.png; no sound output (no such SDL driver, and ALSA with no card); and the desktop:
    pings throughout, the close button, a lost display."""
    def no_picture():
        return run_x(out, media, show, "no_picture", ["5.0"], probe=probe,
                     prepared=lambda run: (run / "q_portal.png").unlink())
    # An ALSA with nothing configured, as on a machine with no sound card, whatever this host has.
    missing, no_sound, no_card, pings, close, lost = side_by_side(
        no_picture,
        lambda: run_x(out, media, show, "no_sound", audio_driver="no-such-driver", probe=probe),
        lambda: run_x(out, media, show, "no_card", audio_driver="alsa", env={"ALSA_CONFIG_PATH": "/dev/null"}, probe=probe),
        lambda: run_x(out, media, show, "pings", ["PING@0.3", "NAMES@3.0"], probe=probe),
        lambda: run_x(out, media, show, "close", ["NAMES@3.0", "CLOSE@7.0"], env={"SDL_VIDEO_X11_WMCLASS": "users.own"}),
        lambda: run_x(out, media, show, "no_display", ["NODISPLAY@7.0"]))
    check("no_picture: 5.0 s: black", judge.timed_from_launch(missing, judge.black_unless_starved(missing, missing.shot("5.0"), media), sanitized))
    check("no_picture: still exits with status 1 on time", judge.ends_on_time(missing, sanitized=sanitized))
    said = [line for line in no_sound.stderr_lines() if "playing silently" in line]
    check("no_sound: without sound output it says so once", judge.Verdict(len(said) == 1, " | ".join(said)))
    check("no_sound: still exits with status 1 on time", judge.ends_on_time(no_sound, sanitized=sanitized))
    lines = [line for line in no_card.stderr_lines() if not line.startswith("CRITICAL")]
    check("no_card: its one line is all it says, none of ALSA's own",
          judge.Verdict(len(lines) == 1 and lines[0].startswith("audio: no sound output (ALSA: ") and lines[0].endswith("); playing silently"), " | ".join(lines)))
    check("no_card: exits with status 1 on time", judge.ends_on_time(no_card, sanitized=sanitized))
    check("pings: every ping answered within 1 s, from start to end", judge.pings_answered(pings))
    check("pings: the show went on to its end", judge.ends_on_time(pings, sanitized=sanitized))
    check("pings: the window's title, class and icon name the show", judge.named(pings, "org.brimvale.show", icon))
    check.each("close", judge.closed_checks(close, 7.0, sanitized))
    check("close: the user's own window class wins", judge.named(close, "users.own", icon))
    check.each("no_display", judge.lost_checks(lost))
    check("no sanitizer report", judge.no_sanitizer_report(close))


def test_signals_and_a_server_without_session_manager(out, media, show, probe, sanitized, check):
    """SIGINT and SIGTERM at five moments end the show by the signal, all ten side by side, and
    beside them a sound server that sets up no stream (it has no session manager): the show gives
    it 3 s, says so in one line and plays silently. A signal's default action leaves nothing for
    the sanitizers to see: the sanitizer build runs the server case alone."""
    def no_answer():
        run = prepare(out, "no_answer", media)
        with SoundServer(session_manager=False) as server, Xvfb() as session:
            (run / "server_status").write_text("0\n" if server.ready else "1\n")
            env = {"SHOW_PROBE_REPORT": "probe.txt", "SHOW_PROBE_FIRST_FRAME": "first_frame", "LD_PRELOAD": str(probe)} if probe else {}
            return launch(run, session, show, ["3.5"], audio_driver="default", env=env, sound=server)
    moments = [] if sanitized else ["0.5", "3.0", "6.5", "9.5", "12.5"]
    signals = [(signal, at) for at in moments for signal in ("INT", "TERM")]
    runs = side_by_side(no_answer, *[lambda s=s, at=at: run_x(out, media, show, f"{s}-{at}", [f"{s}@{at}"]) for s, at in signals])
    for (signal, at), run in zip(signals, runs[1:]):
        after = run.number("seconds_after_action", 1e9)
        check(f"SIG{signal} at {at} s ends it within a second", judge.Verdict(after <= 1, f"in {after:.2f} s"))
        check(f"SIG{signal} at {at} s: ended by the signal", judge.status_is(run, 130 if signal == "INT" else 143))
    run = runs[0]
    check("no_answer: a private sound server without its session manager", judge.Verdict(run.text("server_status") == "0", ""))
    shot = judge.shows_picture(run.shot("3.5"), "step1.png", media)
    first = run.number("first_frame")
    if first and first > run.shot_times().get("3.5", (0,))[0]:
        shot = judge.not_judged(f"its first frame came {first - run.number('exited_at') + run.seconds:.2f} s after the launch, after the shot")
    check("no_answer: the window shows the show", shot)
    said = [line for line in run.stderr_lines() if line.startswith("audio:")]
    check("no_answer: it gave the server 3 s, then played silently, saying so in one line",
          judge.Verdict(said == ["audio: no sound output (the sound server did not set up a stream within 3 s); playing silently"], " | ".join(said)))
    check("no_answer: exits with status 1 on time after the wait", judge.ends_on_time(run, wait=3, sanitized=sanitized))
