"""The show under Wayland compositors: a headless sway with no X server (the show, its names,
close, the compositor killed or ended at three moments) and with Xwayland; and GNOME's mutter and
KDE's KWin, natively (with their title bars and pings) and through their Xwayland. The sanitizer
build looks for faults in the show's own code, not for races with a compositor's shutdown nor for
timing: it ends a compositor at one moment, not three, and leaves out runs that take the same code
paths as others."""
import functools

import pytest

import judge
from desktops.wayland import KWin, Mutter, Sway
from show_run import STRETCH_MOMENTS, run_in, side_by_side


def lost_moments(sanitized):
    return ["3.0"] if sanitized else ["1.0", "3.0", "6.5"]


def desktop(kind, xwayland=False, **options):
    return functools.partial(kind, xwayland=xwayland, **options)


def whole_show_checks(check, run, media, icon, sanitized):
    # Under AddressSanitizer, Mesa's software OpenGL (LLVM) can take the show's start 2 s past
    # the allowance: there its timing and pictures say nothing of the show.
    if sanitized:
        check(f"{run.name}: exits with status 1 (after {run.seconds:.1f} s: time and pictures not judged in the sanitizer build)", judge.status_is(run, 1))
    else:
        check(f"{run.name}: exits with status 1 on time", judge.ends_on_time(run))
        pictures = judge.shows_every_stretch(run, media)
        if run.text("shots_not_taken"):
            pictures = judge.not_judged(run.text("shots_not_taken"))
        check(f"{run.name}: each picture, and the dot circles on black, in its stretch", pictures)
    check(f"{run.name}: the window's names name the show", judge.named(run, "org.brimvale.show", icon))
    check("no sanitizer report", judge.no_sanitizer_report(run))


def lost_runs(check, out, media, show, sanitized, kinds):
    """The compositor killed or ended with SIGTERM at each moment, the kinds side by side."""
    for at in lost_moments(sanitized):
        for action in ("NODISPLAY", "ENDDISPLAY"):
            runs = side_by_side(*[lambda name=name, kind=kind: run_in(kind, out, media, show, f"{name}-{action}-{at}", [f"{action}@{at}"])
                                  for name, kind in kinds(action).items()])
            for run in runs:
                check.each(run.name, judge.lost_checks(run))


def test_sway(out, media, show, probe, icon, build, sanitized, check):
    # The names are read in the dot circles' stretch: sway's answer can hold up the show's frames
    # for a moment, which there passes no picture's narrow window by.
    run = run_in(desktop(Sway), out, media, show, "wayland", [*STRETCH_MOMENTS, "MAPS@7.0", "NAMES@8.0"], probe=probe)
    check("wayland: a native Wayland client", judge.maps_wayland_client(run))
    whole_show_checks(check, run, media, icon, sanitized)
    close, xwayland, fault = side_by_side(
        lambda: run_in(desktop(Sway), out, media, show, "wayland_close", ["NAMES@3.0", "CLOSE@7.0"],
                       env={"SDL_VIDEO_WAYLAND_WMCLASS": "users.own"}),
        lambda: run_in(desktop(Sway, True), out, media, show, "xwayland", ["13.0", "MAPS@7.0", "NAMES@8.0"]),
        # A library that crashes on the connection the compositor has just ended (SDL 2.32 can,
        # as it opens the window): the show, held still, gets a fault as the compositor is killed.
        lambda: run_in(desktop(Sway), out, media, show, "wayland_fault", ["FAULT@3.0"]))
    check.each("wayland_fault", judge.lost_checks(fault))
    check("xwayland: an X client, presenting without a software OpenGL rasteriser", judge.maps_no_software_opengl(xwayland))
    check("xwayland: exits with status 1 on time", judge.ends_on_time(xwayland, sanitized=sanitized))
    check("xwayland: 13.0 s: the last picture", judge.shows_picture(xwayland.shot("13.0"), "all_done.png", media))
    check.each("wayland_close", judge.closed_checks(close, 7.0, sanitized))
    check("wayland_close: the user's own app id wins", judge.named(close, "users.own", icon))
    check("xwayland: the window's title, class and icon name the show", judge.named(xwayland, "org.brimvale.show", icon))
    # The compositor killed, or ended with SIGTERM and slow to shut down: it goes on taking
    # connections on its socket for 0.5 s after its clients have gone, as mutter, KWin and later
    # sways do.
    slow_exit = build / "tests" / "libslow_compositor_exit.so"
    lost_runs(check, out, media, show, sanitized, lambda action: {
        "wayland_killed" if action == "NODISPLAY" else "wayland_ended":
        desktop(Sway) if action == "NODISPLAY" else desktop(Sway, preload=slow_exit)})


@pytest.mark.parametrize("kind", [Mutter, KWin], ids=["mutter", "kwin"])
def test_desktop(kind, out, media, show, probe, icon, sanitized, check):
    """A desktop's own compositor, the show as a native client and as an X client of its Xwayland.
    The sanitizer build meets no code under KWin that sway and mutter have not run."""
    if sanitized and kind is KWin:
        pytest.skip("the sanitizer build meets no code under KWin that sway and mutter have not run")
    native, xwayland = kind.desktop, kind.desktop + "-xwayland"
    kinds = {native: desktop(kind), xwayland: desktop(kind, True)}
    for name, session in list(kinds.items())[:1 if sanitized else 2]:
        events = [*STRETCH_MOMENTS, "NAMES@8.0"] + (["PING@0.3"] if name == xwayland else [])
        run = run_in(session, out, media, show, name, events, probe=probe)
        whole_show_checks(check, run, media, icon, sanitized)
        if name == xwayland:
            check(f"{xwayland}: every ping answered within 1 s, from start to end", judge.pings_answered(run))
    # As the title bar's close button; the compositor pings a window it is asked to close.
    closes = side_by_side(*[lambda name=name, session=session: run_in(session, out, media, show, f"{name}-close", ["CLOSE@5.0"])
                            for name, session in kinds.items()])
    for run in closes:
        check.each(run.name, judge.closed_checks(run, 5.0, sanitized))
    if not closes[0].text("close_not_sent"):
        check(f"{native}-close: answered the compositor's pings", judge.wayland_pings_answered(closes[0]))
    # Twelve chances for a race with the compositor's shutdown to show; while a screen cast runs,
    # mutter hangs at SIGTERM, so these runs go without.
    lost_runs(check, out, media, show, sanitized, lambda action: {
        native: desktop(kind, no_screen_cast=True), xwayland: desktop(kind, True, no_screen_cast=True)})
