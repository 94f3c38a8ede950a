"""The judging functions on recorded run folders (runs/: a show on a sound server, and one that a
busy host starved under mutter), and on copies altered the way a fault of the show or of its
surroundings would alter them. Shots are drawn afresh: each in the sample picture's colours, or
green dots on black."""
import shutil
from pathlib import Path

import pytest
from PIL import Image, ImageDraw

import judge
from show_run import Run

RUNS = Path(__file__).parent / "runs"


@pytest.fixture
def recorded(tmp_path, media):
    """A copy of a recorded run folder, with its shots drawn as its shows.txt says."""
    def copy(name):
        run = Run(shutil.copytree(RUNS / name, tmp_path / f"{name}-{len(list(tmp_path.iterdir()))}"))
        for line in run.text("shows.txt").splitlines():
            moment, stretch = line.split()
            draw_stretch(run.shot(moment), int(stretch), media)
        return run
    return copy


def draw_stretch(path, stretch, media):
    if judge.STRETCH_SHOWS[stretch] != "dots":
        return Image.open(media / judge.STRETCH_SHOWS[stretch]).save(path)
    image = Image.new("RGB", (1024, 768))
    draw = ImageDraw.Draw(image)
    for x in range(8, 1024, 24):
        for y in range(8, 768, 24):
            draw.point((x, y), fill=(0, 200, 0))
    image.save(path)


def on_time(run):
    """The recording with its last click 41.9 ms earlier, where the track has it."""
    clicks = run.text("onsets.txt").splitlines()
    clicks[-1] = clicks[-1].replace(clicks[-1].split()[1], f"{float(clicks[-1].split()[1]) - 0.0419:.6f}")
    (run / "onsets.txt").write_text("\n".join(clicks) + "\n")
    return clicks


def set_probe(run, **values):
    probe = run.probe()
    probe.update(values)
    (run / "probe.txt").write_text("".join(f"{k} {v}\n" for k, v in probe.items()))


def test_stretches(recorded, media):
    served = recorded("server")
    assert judge.shows_every_stretch(served, media).outcome is True
    # A picture the show presented only after the shot was asked for, with its sound on time, fails.
    on_time(served)
    draw_stretch(served.shot("3.5"), 1, media)
    asked = served.shot_times()["3.5"][0]
    set_probe(served, row3_shown_wall=asked + 0.1)
    assert judge.shows_every_stretch(served, media).outcome is False
    # The screen lagged: the show presented it 0.3 s before the shot.
    set_probe(served, row3_shown_wall=asked - 0.3)
    assert judge.shows_every_stretch(served, media).outcome is None
    # Passes 362 ms apart never presented two narrow windows: starved, not judged; with passes
    # that kept within the windows, the same shots fail.
    starved = recorded("starved")
    verdict = judge.shows_every_stretch(starved, media)
    assert verdict.outcome is None and "never presented this is coffee.png, the_machine.png" in verdict.figure
    set_probe(starved, largest_reading_gap_ms=20)
    assert judge.shows_every_stretch(starved, media).outcome is False
    # A web page's run (no pass figures): a shot of the stretch before, taken too soon after the
    # browser began its sound late, is not judged; taken 0.3 s into the stretch, it fails.
    web = recorded("server")
    (web / "probe.txt").write_text("".join(f"{k} {v}\n" for k, v in web.probe().items() if k != "largest_reading_gap_ms"))
    draw_stretch(web.shot("2.1"), 0, media)
    set_probe(web, sound_started_wall=web.shot_times()["2.1"][1] - 1.6)
    assert judge.shows_every_stretch(web, media).outcome is None
    set_probe(web, sound_started_wall=web.shot_times()["2.1"][1] - 1.82)
    assert judge.shows_every_stretch(web, media).outcome is False
    # A missing picture's stretch shows black.
    Image.new("RGB", (64, 48)).save(served.shot("5.0"))
    assert judge.black_unless_starved(served, served.shot("5.0"), media).outcome is True


def test_end(recorded):
    run = recorded("server")
    assert judge.ends_on_time(run).outcome is True
    (run / "rc").write_text("4\n")
    assert judge.ends_on_time(run).outcome is False
    (run / "rc").write_text("1\n")
    # 3 s late: a late end mark as heard explains it, nothing else does.
    start = run.number("exited_at") - run.seconds
    (run / "seconds").write_text(f"{run.seconds + 3}\n")
    (run / "exited_at").write_text(f"{start + run.seconds}\n")
    assert judge.ends_on_time(run).outcome is False
    last = judge.clicks_recorded(run)[7]
    (run / "onsets.txt").write_text(run.text("onsets.txt").replace(str(last[0]), str(last[0] + 3)))
    assert judge.ends_on_time(run).outcome is None
    # A slow start, with the music ending on time after it.
    (run / "onsets.txt").unlink()
    (run / "music_start").write_text(f"{start + 3.1}\n")
    assert judge.ends_on_time(run).outcome is None


def test_sound(recorded):
    run = recorded("server")
    figures = judge.sync_figures(run)
    assert sorted(figures["changes"]) == [2, 3, 4, 5, 6] and abs(figures["end"]) < 30
    assert judge.clicks_check(run).outcome is True
    # The recording's clicks run 41.9 ms slow: the server lost time, so changes are not judged.
    assert judge.picture_changes(run).outcome is None
    # On time: a clock 60 ms late fails, unless the host held the show's passes that long.
    clicks = on_time(run)
    assert judge.picture_changes(run).outcome is True
    click = judge.clicks_recorded(run)[4][0]
    set_probe(run, row4_shown_wall=click + 0.06)
    assert judge.picture_changes(run).outcome is False
    (run / "flips.txt").write_text("".join(f"{click + 0.012 * k:.6f} 1.0 {25.0 * k:.3f}\n" for k in range(6)))
    assert judge.picture_changes(run).outcome is None
    # Sampled from outside (Wine): 40 ms late fails, unless the host held the show 15 ms of it.
    set_probe(run, **{f"row{row}_sample_before": run.probe()[f"row{row}_shown_wall"] - 0.002 for row in range(2, 7)})
    set_probe(run, row4_sample_before=click + 0.04, row4_shown_wall=click + 0.042)
    assert judge.sampled_changes(run).outcome is False
    (run / "waits.txt").write_text(f"{click - 1} 100\n{click + 0.03} 115\n")
    assert judge.sampled_changes(run).outcome is None
    # Two clicks lost, heard late in order: not judged; lost outright: failed.
    (run / "onsets.txt").write_text("".join(line + "\n" for line in clicks[:4]) + f"0 {float(clicks[4].split()[1]) + 0.5} 0\n")
    assert judge.clicks_check(run).outcome is False
    (run / "onsets.txt").write_text("".join(line + "\n" for line in clicks[:5]) +
                                    "".join(f"0 {float(c.split()[1]) + 0.5} 0\n" for c in clicks[5:]))
    assert judge.clicks_check(run).outcome is None


def test_web_changes(recorded):
    """A change 45 ms early fails, unless the sound's delay had grown 30 ms by its click, which the
    browser's reported latency did not show; 60 ms early fails even then."""
    run = recorded("server")
    clicks = on_time(run)
    set_probe(run, output_latency_ms=51.5)
    first, (_, position) = judge.clicks_recorded(run)[1][0], judge.clicks_recorded(run)[6]
    for grown, early, outcome in ((0, 0.045, False), (0.03, 0.045, None), (0.03, 0.06, False)):
        heard = first + position / judge.RATE + grown
        clicks[5] = f"6 {heard:.6f} {position}"
        (run / "onsets.txt").write_text("\n".join(clicks) + "\n")
        set_probe(run, row6_shown_wall=heard - early)
        assert judge.web_picture_changes(run).outcome is outcome


def test_wayland_pings(tmp_path):
    """Both of libwayland's log formats: milliseconds, and (1.24 on) the time of day with the
    queue's name."""
    run = Run(tmp_path)
    for log, outcome in (("[100.000] xdg_wm_base@9.ping(5)\n[100.400]  -> xdg_wm_base@9.pong(5)\n", True),
                         ("[10:00:00.000] {Default Queue} xdg_wm_base#9.ping(5)\n"
                          "[10:00:01.500] {Default Queue}  -> xdg_wm_base#9.pong(5)\n", False), ("", False)):
        (run / "stderr.txt").write_text(log)
        assert judge.wayland_pings_answered(run).outcome is outcome
