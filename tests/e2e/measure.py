"""Figures of the real show, watched from outside by the probe, run by run against their targets
(scripts/measure-show.sh, which documents the options)."""
import argparse
import functools
import os
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
BUILD = Path(os.environ.get("BUILD", "build")).resolve()
sys.path[:0] = [str(HERE), str(BUILD / "timeline")]

import judge  # noqa: E402
from desktops.browser import Browser, Site  # noqa: E402
from desktops.wayland import KWin, Mutter, Sway  # noqa: E402
from desktops.x11 import Xvfb  # noqa: E402
from show_run import prepare, run_in  # noqa: E402
from sound import SoundServer, served  # noqa: E402

SESSIONS = {"x": Xvfb, "wayland": Sway, "xwayland": functools.partial(Sway, xwayland=True),
            "mutter": Mutter, "mutter-xwayland": functools.partial(Mutter, xwayland=True),
            "kwin": KWin, "kwin-xwayland": functools.partial(KWin, xwayland=True)}


def target(text, met):
    print(f"  {text}: {'met' if met else 'MISSED'}")


def native(options, media, out, audio_check, build):
    probe = build / "tests" / "libshow_probe.so"
    session = SESSIONS[options.session]
    env = {"PULSE_LATENCY_MSEC": str(options.latency)} if options.latency else {}
    driver = "no-such-driver" if options.silent else "dummy"
    spinner = subprocess.Popen(["sh", "-c", "while :; do :; done"]) if options.busy else None
    if spinner:
        print("(another process keeps a core busy)")
    worst = {"picture": 0, "effect": 0, "first": 0, "end": 0, "growth": 0, "peak": 0}
    all_hit, syncs = 0, []
    try:
        for number in range(1, options.runs + 1):
            name = f"run-{number}"
            if options.server:
                run = served(audio_check, lambda clicks, server: run_in(
                    session, out, media, build / "show", name, prepared=clicks, probe=probe,
                    audio_driver=options.server, sound=server, env=env))
            else:
                run = run_in(session, out, media, build / "show", name, ["MAPS@7.0"], probe=probe,
                             audio_driver=driver, env=env)
            p = run.probe()
            if "status" not in p:
                sys.exit(f"run {number}: the show left no report")
            hits = sum(p.get(f"row{row}_hits", 0) > 0 for row in range(1, 7))
            all_hit += hits == 6
            end = p["music_to_end_ms"] - judge.timeline.END_MARK * 1000 / judge.RATE
            peak, growth = p["peak_rss_kib"] / 1024, p["rss_growth_kib"] / 1024
            software = "mapped" if judge.maps_no_software_opengl(run).figure.strip() else "not mapped"
            print(f"run {number}: status {p['status']:.0f}; first frame {p['first_frame_ms']} ms; picture frames p50 "
                  f"{p['picture_p50_ms']} p99 {p['picture_p99_ms']} max {p['picture_max_ms']} ms; effect frames p50 "
                  f"{p['effect_p50_ms']} p99 {p['effect_p99_ms']} max {p['effect_max_ms']} ms; largest clock step "
                  f"{p['largest_reading_gap_ms']} ms ({p['largest_reading_gap_ms'] * 44.1:.0f} frames); windows hit "
                  f"{hits} of 6; end {p['music_to_end_ms']} ms after the music started ({end:+.1f} ms); peak memory "
                  f"{peak:.1f} MiB, growth after 1 s {growth:.2f} MiB; software rasteriser {software if not options.server else 'not measured'}")
            if options.server:
                figures = judge.sync_figures(run)
                print("   " + judge.describe_sync(figures))
                print(f"   {judge.recorder_pace(run)}; the sound took {figures.get('sound_behind', 0):+.1f} ms against the track; "
                      f"callbacks up to {p.get('callback_gap_max_ms', 0)} ms apart; steal {run.text('steal_percent')} % of the CPU time")
                end = figures.get("end", float("nan"))  # on the server, from position 640 000 as heard
                syncs.append(figures)
            for key, value in (("picture", p["picture_p99_ms"]), ("effect", p["effect_p99_ms"]),
                               ("first", p["first_frame_ms"]), ("end", abs(end)), ("growth", growth), ("peak", peak)):
                worst[key] = max(worst[key], value)
    finally:
        if spinner:
            spinner.kill()
    print(f"over {options.runs} run(s):")
    target(f"every window hit in {all_hit} of {options.runs}", all_hit == options.runs)
    target(f"worst picture-frame p99 {worst['picture']} ms (target 20)", worst["picture"] <= 20)
    target(f"worst effect-frame p99 {worst['effect']} ms (target 12)", worst["effect"] <= 12)
    target(f"worst first frame {worst['first']} ms (target 100)", worst["first"] <= 100)
    target(f"worst end offset {worst['end']:.1f} ms (target 30)", worst["end"] <= 30)
    target(f"worst memory growth {worst['growth']:.2f} MiB (target 1)", worst["growth"] <= 1)
    target(f"worst peak memory {worst['peak']:.1f} MiB (target 40)", worst["peak"] <= 40)
    if syncs:
        start = max(abs(s.get("start", 0)) for s in syncs)
        changes = [c for s in syncs for c in s["changes"].values()]
        target(f"sound start within {start:.1f} ms of the first frame (target 50)", start <= 50)
        target(f"picture changes {min(changes):+.1f} to {max(changes):+.1f} ms after their clicks (target -20 to +30)",
               -20 <= min(changes) and max(changes) <= 30)


def web(options, media, out, audio_check):
    """The web show (build-web/) in one engine, on a private PipeWire server with the click track."""
    import gzip
    site_folder = BUILD.parent / "build-web"
    program = sum(len(gzip.compress((site_folder / f).read_bytes(), 9)) for f in ("show.js", "show.wasm"))
    print(f"show.js + show.wasm, gzipped each: {program / 1024:.1f} KiB (target 100): {'met' if program <= 102400 else 'MISSED'}")
    print(f"engine: {options.engine}")
    figures, syncs = [], []
    with Site(site_folder, out) as site, Browser(options.engine, BUILD) as browser:
        for number in range(1, options.runs + 1):
            run = prepare(out, f"web-{number}", media)
            subprocess.run([audio_check, "clicks", str(run / "brimvale.mp3")], check=True)
            with SoundServer() as server, server.record(run, audio_check):
                browser.run(run, site.add(run), sound=server)
            p = run.probe()
            if "first_frame_ms" not in p:
                sys.exit(f"run {number}: the page left no report: {run.text('stderr.txt')[-300:]}")
            heap = f"{p['js_heap_kib']:.0f} KiB" if "js_heap_kib" in p else "not told"
            print(f"run {number}: status {run.rc} after {p.get('seconds')} s; first frame {p['first_frame_ms']} ms after the click; "
                  f"picture passes p50 {p['picture_p50_ms']} p99 {p['picture_p99_ms']} max {p['picture_max_ms']} ms; effect passes "
                  f"p50 {p['effect_p50_ms']} p99 {p['effect_p99_ms']} max {p['effect_max_ms']} ms, {p['effect_frames_missed']:.0f} "
                  f"frames missed of {p['effect_passes'] + p['effect_frames_missed']:.0f}; output latency told {p.get('output_latency_ms', 'none')} ms; JS heap {heap}")
            syncs.append(judge.sync_figures(run))
            print("   " + judge.describe_sync(syncs[-1]))
            figures.append(p)
    print(f"over {options.runs} run(s):")
    first = max(p["first_frame_ms"] for p in figures)
    longest = max(max(p["picture_max_ms"], p["effect_max_ms"]) for p in figures)
    changes = [c for s in syncs for c in s["changes"].values()] or [float("nan")]
    target(f"worst first frame after the click {first:.1f} ms (target 100)", first <= 100)
    target(f"longest pass {longest:.1f} ms (target 8); effect frames missed {sum(p['effect_frames_missed'] for p in figures):.0f}", longest <= 8)
    target(f"picture changes {min(changes):+.1f} to {max(changes):+.1f} ms after their clicks (target -20 to +30)",
           -20 <= min(changes) and max(changes) <= 30)


def windows(options, media, out, audio_check):
    """The Windows program (scripts/windows.sh's build, in the form that times its flips from
    inside) under Wine, on a private PipeWire server with the click track."""
    from desktops import wine
    folder = BUILD.parent / "build-windows"
    if not (folder / "show" / "show_timed.exe").exists() or not wine.loader():
        sys.exit("needs scripts/windows.sh's build and Wine")
    print(f"the zip: {(folder / 'brimvale-show-windows.zip').stat().st_size / 1024:.0f} KiB")
    if why := wine.make_prefix(out / "wineprefix"):
        sys.exit(f"Wine could not make a prefix: {why}")
    names = [name for name, _, _, _ in judge.timeline.STRETCHES]
    for number in range(1, options.runs + 1):
        run = served(audio_check, lambda clicks, server: run_in(
            lambda: wine.Wine(out / "wineprefix"), out, media, folder / "show" / "show_timed.exe", f"windows-{number}",
            prepared=clicks, audio_driver="default", sound=server, env={"SHOW_PROBE_FLIPS": "flips.txt"}))
        p, launched = run.probe(), run.number("exited_at") - run.seconds
        if not run.number("first_frame"):
            print(f"run {number}: status {run.rc}; its window was not seen, so nothing is timed")
            continue
        # Each pass in the stretch that the window showed last when it flipped.
        starts = [p.get(f"row{row}_shown_wall", float("inf")) for row in range(1, 7)]
        passes = {name: [] for name in names}
        for at, ms in (map(float, line.split()) for line in run.text("flips.txt").splitlines()[1:]):
            row = max((k for k in range(6) if starts[k] <= at), default=None)
            if row is not None:
                passes[names[row]].append(ms)
        figures = "; ".join(f"{name} p50 {sorted(v)[len(v) // 2]:.1f} p99 {sorted(v)[int(0.99 * (len(v) - 1))]:.1f} max {max(v):.1f} ms"
                            for name, v in passes.items() if v)
        print(f"run {number}: status {run.rc}; first frame {run.number('first_frame') - launched:.2f} s after the launch; "
              f"end {run.number('exited_at') - run.number('first_frame'):.2f} s after it; passes: {figures}")
        print(f"   {judge.sampled_changes(run).figure}; {judge.clicks_check(run).figure}")
    wine.wineserver(out / "wineprefix", "-k")  # before its folder goes


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("runs", nargs="?", type=int, default=1)
    parser.add_argument("--busy", action="store_true")
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--server", choices=["default", "pulseaudio", "pipewire"])
    parser.add_argument("--latency", type=int)
    parser.add_argument("--session", choices=list(SESSIONS), default="x")
    parser.add_argument("--web", action="store_true")
    parser.add_argument("--engine", choices=["chromium", "firefox", "webkit"], default="chromium")
    parser.add_argument("--windows", action="store_true")
    options = parser.parse_args()
    build = BUILD
    media = HERE.parent.parent / "media"
    with tempfile.TemporaryDirectory() as out:
        measure = web if options.web else windows if options.windows else functools.partial(native, build=build)
        measure(options, media=media, out=Path(out), audio_check=str(build / "tests" / "audio_check"))


if __name__ == "__main__":
    main()
