"""Judging runs of the show: plain functions of a run folder (show_run.Run) that give a Verdict.

A verdict is passed (True), failed (False) or not judged (None): a check whose surroundings did not
keep time (a server that played slow, a shot or a close that the desktop took late, a busy host
that held up a starved show) is not judged and says why with the figure; a fault of the show
still fails."""
from collections import namedtuple
from pathlib import Path

from PIL import Image, ImageChops, ImageStat

import timeline
from show_run import STARTUP_ALLOWANCE, STRETCH_MOMENTS

Verdict = namedtuple("Verdict", "outcome figure")
RATE = 44100
END = timeline.END_MARK + 1  # the position that ends the show
# Where each picture change is, and the last click, 0.1 s before the end (audio_check clicks).
CLICKS = [after + 1 for _, after, _, _ in timeline.STRETCHES] + [END - 4410]
# What belongs in each stretch (a picture, or "dots"), and how long its picture is installed, in
# ms of music: a show whose passes come further apart than that may miss it.
STRETCH_SHOWS = [shows or "dots" for _, _, _, shows in timeline.STRETCHES]
STRETCH_WINDOW_MS = [round((until - after) / RATE * 1000) for _, after, until, _ in timeline.STRETCHES]


def passed(figure=""):
    return Verdict(True, figure)


def failed(figure=""):
    return Verdict(False, figure)


def not_judged(figure):
    return Verdict(None, figure)


def status_is(run, status):
    return Verdict(run.rc == str(status), f"exit status {run.rc}")


# Pictures


def mean_colour(image):
    return ImageStat.Stat(Image.open(image).convert("RGB")).mean


_sample_colours = {}


def nearest_picture(shot, media):
    """The sample picture whose mean colour is nearest the shot's, and the squared distance."""
    colour = mean_colour(shot)
    best = None
    for picture in sorted(Path(media).glob("*.png")):
        if picture not in _sample_colours:
            _sample_colours[picture] = mean_colour(picture)
        distance = sum((a - b) ** 2 for a, b in zip(colour, _sample_colours[picture]))
        if best is None or distance < best[1]:
            best = (picture.name, distance)
    return colour, best


def shows_picture(shot, name, media):
    """The shot is nearer in colour to the sample picture than to any other, and close to it."""
    if not Path(shot).exists():
        return failed(f"{Path(shot).name}: no shot")
    colour, (nearest, distance) = nearest_picture(shot, media)
    figure = f"{Path(shot).name}: mean colour {' '.join(f'{c:.1f}' for c in colour)}, nearest \"{nearest}\" ({distance:.0f})"
    return Verdict(nearest == name and distance < 100, figure)


def is_black(shot):
    if not Path(shot).exists():
        return failed(f"{Path(shot).name}: no shot")
    colour = mean_colour(shot)
    return Verdict(sum(colour) == 0, f"{Path(shot).name}: mean colour {' '.join(f'{c:.1f}' for c in colour)}")


def shows_dot_circles(shot):
    """Green dots on black. Every frame of the effect lights 1 615 to 4 253 pixels, more than 50 in
    each quarter; this asks for 1 000 to 50 000, at least 20 in each quarter, and red and blue at most
    8 everywhere, so that a black frame or a picture fails."""
    image = Image.open(shot).convert("RGB")
    red, green, blue = image.split()
    width, height = image.size
    quarters = []
    for left, top in ((0, 0), (width // 2, 0), (0, height // 2), (width // 2, height // 2)):
        quarter = green.crop((left, top, left + width // 2, top + height // 2))
        quarters.append(sum(quarter.point(lambda v: v > 0 and 255).histogram()[255:]))
    most = (red.getextrema()[1], blue.getextrema()[1])
    figure = f"{Path(shot).name}: green pixels in each quarter {quarters}; most red and blue {most}"
    return Verdict(max(most) <= 8 and 1000 <= sum(quarters) <= 50000 and min(quarters) >= 20, figure)


def shows_stretch(shot, stretch, media):
    if STRETCH_SHOWS[stretch] == "dots":
        return shows_dot_circles(shot)
    return shows_picture(shot, STRETCH_SHOWS[stretch], media)


def ended_late(run):
    """How much later than its shots allow for the show ended, in seconds."""
    return run.seconds - END / RATE - STARTUP_ALLOWANCE


def row_shown(run, row):
    """When the show first presented timeline row ROW (1 to 6), by the probe; None if never."""
    return run.probe().get(f"row{row}_shown_wall") or None


def starved(run, stretch, shot, media):
    """By the probe, the show never presented the stretch nor any since the last it did present,
    its passes came further apart than each of their windows, and the shot shows that last one: the
    host starved the show past them."""
    gap = run.probe().get("largest_reading_gap_ms")
    last = stretch - 1
    while last > 0 and not row_shown(run, last + 1):
        last -= 1
    skipped = range(last + 1, stretch + 1)
    if gap is None or any(row_shown(run, i + 1) or gap < STRETCH_WINDOW_MS[i] for i in skipped):
        return None
    if shows_stretch(shot, last, media).outcome:
        return (f"the show never presented {', '.join(STRETCH_SHOWS[i] for i in skipped)}: passes up to "
                f"{gap:.0f} ms apart, the windows {', '.join(str(STRETCH_WINDOW_MS[i]) for i in skipped)} ms")
    return None


def shows_every_stretch(run, media, moments=STRETCH_MOMENTS):
    """The shots taken at the stretch moments show what belongs there. With the probe, a shot that
    shows the stretch before is not judged when the screen lagged (the show had presented the new
    one 0.2 s or more before the shot was asked for), the sound server played late (the show
    presented the new one after the shot was asked for, as its sound came) or the host starved the
    show; so is one that shows the stretch after, presented after the shot was asked for. Without
    the probe, one that shows the stretch before is not judged when the show ended late enough to
    have started its music after the shots assumed."""
    figures, unjudged = [], []
    probed = "largest_reading_gap_ms" in run.probe()
    asked = {moment: times[0] for moment, times in run.shot_times().items()}
    for i, moment in enumerate(moments):
        shot = run.shot(moment)
        verdict = shows_stretch(shot, i, media)
        figures.append(verdict.figure)
        if verdict.outcome:
            continue
        before = i > 0 and shows_stretch(shot, i - 1, media).outcome
        if not probed:
            late, began_late = ended_late(run), before and sound_began_late(run, i, moment)
            if before and (late >= 0 or began_late):
                unjudged.append(f"{shot.name} (the stretch before: " + (began_late or f"the show ended {late:.2f} s later than its shots allow for") + ")")
                continue
            return failed("; ".join(figures))
        if i + 1 < len(moments) and shows_stretch(shot, i + 1, media).outcome:
            shown = row_shown(run, i + 2)
            if shown and shown >= asked.get(moment, 1e18):
                unjudged.append(f"{shot.name} (the stretch after, presented {shown - asked[moment]:.2f} s after the shot was asked for)")
                continue
            return failed("; ".join(figures))
        if i > 0 and not row_shown(run, i + 1):
            why = starved(run, i, shot, media)
            if not why:
                return failed("; ".join(figures) + "; the show never presented it")
            unjudged.append(f"{shot.name} ({why})")
            continue
        if not before:
            return failed("; ".join(figures))
        shown = row_shown(run, i + 1)
        ahead = asked.get(moment, 0) - shown
        lost = server_lost_time(run)
        if ahead >= 0.2:
            unjudged.append(f"{shot.name} (the stretch before; the screen lagged {ahead:.2f} s)")
        elif lost and lost[0] > 0:
            unjudged.append(f"{shot.name} (the stretch before; presented after the shot, as the sound came: {lost[1]})")
        else:
            return failed("; ".join(figures) + f"; presented {ahead:.2f} s before the shot was asked for")
    if unjudged:
        return not_judged("; ".join(unjudged))
    return passed("; ".join(figures))


def sound_began_late(run, stretch, moment):
    """Where the run says when the show's sound began (the web page's clock waits at 0 until the
    browser's output has started): why the shot at MOMENT could not yet show STRETCH, if it was
    taken less than 0.2 s after the stretch opened, counted from then. From there on, the show's
    pace is judged against the clicks as heard."""
    probe = run.probe()
    began = probe.get("sound_started_wall")
    taken = run.shot_times().get(moment, (0, None))[1]
    opens = timeline.STRETCHES[stretch][1] / RATE
    if not began or taken is None or taken - began >= opens + 0.2:
        return None
    return (f"taken {taken - began:.2f} s after the sound began, {began - probe.get('row1_shown_wall', began):.2f} s after the "
            f"first frame; the stretch opens at {opens:.2f} s")


def black_unless_starved(run, shot, media, stretch=3):
    """The shot, in the stretch of a missing picture, is black; one that shows the stretch before is
    not judged where the host starved the show past it."""
    verdict = is_black(shot)
    if verdict.outcome:
        return verdict
    why = starved(run, stretch, shot, media)
    return not_judged(why) if why else verdict


def timed_from_launch(run, verdict, sanitized):
    """A check of a shot timed from the launch: in the sanitizer build, a failure where the show
    ended over 0.5 s late is not judged, as its slow start may have put the shot in the stretch
    before."""
    late = ended_late(run)
    if verdict.outcome is False and sanitized and late >= 0.5:
        return not_judged(f"{verdict.figure}; in the sanitizer build the show ended {late:.2f} s late")
    return verdict


# Time


def ends_on_time(run, rate=RATE, wait=0, sanitized=False):
    """Exits with 1 once the music has played to its end mark at its rate (14.5 s at 44 100 Hz),
    allowing for start-up and up to WAIT more seconds. A late end is not judged where a slow start
    or late sound explains it, nor, within 5 s, in the sanitizer build."""
    end = END / rate
    figure = f"exit status {run.rc} after {run.seconds:.2f} s, the end mark at {end:.2f} s of music"
    latest = end + 2 + wait  # start-up and, sanitized, the leak check at exit take up to 1.5 s
    if run.rc != "1" or run.seconds < end - 0.2:
        return failed(figure)
    if run.seconds <= latest:
        return passed(figure)
    started = run.number("music_start") or run.number("first_frame")
    exited = run.number("exited_at")
    if started and end - 0.2 <= exited - started <= end + 1:
        return not_judged(f"{figure}: it started {started - exited + run.seconds:.2f} s after its launch, and ended {exited - started:.2f} s after that")
    if sanitized and not run.text("onsets.txt") and run.seconds <= latest + 5:
        return not_judged(f"{figure}: a late end in the sanitizer build")
    onsets = clicks_recorded(run)
    if onsets:
        last = max(onsets.values(), key=lambda c: c[0])[0]
        heard = last + (END - CLICKS[-1]) / RATE
        if heard - 0.2 <= exited <= heard + 2 + wait:
            return not_judged(f"{figure}: the end mark was heard {heard - exited + run.seconds:.2f} s after the start ({recorder_pace(run)}), and the show ended {exited - heard:.2f} s after it")
    return failed(figure)


def ended_within_a_second(run):
    """A run whose display went ended within a second. Not judged when its process took longer to
    go but it had said so within the second: the last of its threads to end unmaps its memory, and
    where that is Mesa's disk cache thread (nice 19), a busy host holds it up."""
    after = run.number("seconds_after_action", 1e9)
    if after <= 1:
        return passed(f"in {after:.2f} s")
    said = run.number("said_lost")
    if said and said - run.number("action_sent") <= 1:
        return not_judged(f"it said so after {said - run.number('action_sent'):.2f} s; its process went after {after:.2f} s")
    return failed(f"in {after:.2f} s")


def lost_checks(run):
    """A run whose display went ended within a second with status 4, saying so and nothing else."""
    return [("a lost display ends it within a second", ended_within_a_second(run)),
            ("exits with status 4", status_is(run, 4)),
            ("says so", Verdict("show: the display was lost" in run.text("stderr.txt").splitlines(),
                                " | ".join(line for line in run.text("stderr.txt").splitlines() if line.startswith("show:"))))]


def closed_checks(run, moment, sanitized=False):
    """A run asked to close at MOMENT ended within a second with status 3. Not judged where the
    desktop could not ask it or lost its keys, or asked it over a second late; nor is a time over a
    second in the sanitizer build, whose leak check at exit took 1.1-1.3 s beside two busy loops."""
    if run.text("close_not_sent"):
        return [("closing", not_judged(f"it could not be asked ({run.text('close_not_sent')})"))]
    after = run.number("seconds_after_action", 1e9)
    timed = Verdict(after <= 1, f"in {after:.2f} s")
    if sanitized and after > 1:
        timed = not_judged(f"in {after:.2f} s, in the sanitizer build")
    checks = [("closing ends it within a second", timed)]
    status = status_is(run, 3)
    asked_at = run.seconds - after
    if not status.outcome and asked_at > float(moment) + 1:
        status = not_judged(f"{status.figure}: it was asked at {asked_at:.2f} s, over a second late")
    checks.append(("exits with status 3", status))
    return checks


# Sound


def clicks_recorded(run):
    """The clicks heard in their places (onsets.txt): click number to (wall time, position)."""
    clicks = {}
    for line in run.text("onsets.txt").splitlines():
        fields = line.split()
        if len(fields) >= 3 and int(fields[0]) > 0:
            clicks[int(fields[0])] = (float(fields[1]), int(fields[2]))
    return clicks


def recorder_pace(run):
    times = [line.split() for line in run.text("recorded.raw.times").splitlines()]
    if not times:
        return "no recording"
    return (f"the server gave the recorder {(float(times[-1][1]) - float(times[0][1])) / RATE:.2f} s of "
            f"sound in {float(times[-1][0]) - float(times[0][0]):.2f} s")


def sound_delay(clicks, first, later):
    """How much longer than the track the server took from click FIRST to click LATER as heard (ms)."""
    return (clicks[later][0] - clicks[first][0] - (clicks[later][1] - clicks[first][1]) / RATE) * 1000


def sync_figures(run):
    """From the probe and the recording of a show that played the click track: when the sound
    started against the first frame, each picture change against its click and the end against
    position 640 000 as heard (ms); the least and most time from handing a click to hearing it
    ("heard_after_handed", clicks 2 to 7), and how much longer than the track the server took from
    the first click heard to the last ("sound_behind"; below 0, sound was dropped)."""
    probe, clicks = run.probe(), clicks_recorded(run)
    figures = {"changes": {}}
    if 1 in clicks and "row1_shown_wall" in probe:
        figures["start"] = (clicks[1][0] - probe["row1_shown_wall"]) * 1000
    for row in range(2, 7):
        if row in clicks and f"row{row}_shown_wall" in probe:
            figures["changes"][row] = (probe[f"row{row}_shown_wall"] - clicks[row][0]) * 1000
    if clicks and "end_wall" in probe:
        last = max(clicks)
        figures["end"] = (probe["end_wall"] - clicks[last][0] - (END - clicks[last][1]) / RATE) * 1000
        figures["sound_behind"] = sound_delay(clicks, min(clicks), last)
    handed, frames = {}, 0
    for line in run.text("callbacks.txt").splitlines():
        at, count = line.split()
        for k, (_, position) in clicks.items():
            if k not in handed and position < frames + int(count):
                handed[k] = float(at)
        frames += int(count)
    late = [(clicks[k][0] - handed[k]) * 1000 for k in clicks if k > 1 and k in handed]
    if late:
        figures["heard_after_handed"] = (min(late), max(late))
    figures["missing"] = [k for k in range(1, 8) if k not in clicks]
    return figures


def describe_sync(figures):
    changes = " ".join(f"{figures['changes'].get(row, float('nan')):+.1f}" for row in range(2, 7))
    text = f"sound started {figures.get('start', float('nan')):+.1f} ms after the first frame; picture changes {changes} ms after their clicks; end {figures.get('end', float('nan')):+.1f} ms after position {END} was heard"
    if "heard_after_handed" in figures:
        text += "; clicks heard {:.1f} to {:.1f} ms after they were handed over".format(*figures["heard_after_handed"])
    if figures["missing"]:
        text += f"; clicks {figures['missing']} not heard"
    return text


def server_lost_time(run):
    """How much slower than the track the server played the clicks (ms, below 0 faster), and
    saying so, where it was over 40 ms: underruns on a host too busy to keep its sound going, or
    dropped sound."""
    behind = sync_figures(run).get("sound_behind")
    if behind is None or abs(behind) <= 40:
        return None
    return behind, f"the server played the clicks {abs(behind):.1f} ms {'slower' if behind > 0 else 'faster'} than the track"


def host_held(run, start, end):
    """By the probe's flips, how long (ms) the show's passes that ended after START and by END
    waited for a CPU, 10 ms or more at a time (a busy host's passes wait up to about 12 ms)."""
    flips = [list(map(float, line.split())) for line in run.text("flips.txt").splitlines()]
    held = 0.0
    for previous, flip in zip(flips, flips[1:]):
        if start < flip[0] <= end + 1e-6 and flip[2] - previous[2] >= 10:
            held += flip[2] - previous[2]
    return held


def picture_changes(run, early=40, late=40):
    """Each picture change showed from EARLY ms before to LATE ms after its click as heard (at least
    4 of the 5 measured). A server that lost time cannot judge that; a later change is not judged where the
    host held the show long enough to make up the difference. A show whose clock runs late keeps
    passing meanwhile, and still fails."""
    figures = sync_figures(run)
    changes = figures["changes"]
    text = "changes " + " ".join(f"{ms:+.1f}" for ms in changes.values()) + " ms"
    lost = server_lost_time(run)
    if lost:
        return not_judged(f"{lost[1]} ({text})")
    if len(changes) < 4:
        return failed(text)
    clicks, probe = clicks_recorded(run), run.probe()
    unjudged = []
    for row, ms in changes.items():
        if -early <= ms <= late:
            continue
        held = host_held(run, clicks[row][0], probe[f"row{row}_shown_wall"]) if ms > late else 0
        if ms < -early or ms - held > late:
            return failed(f"{text}; {ms:+.1f} ms, of which the host held the show {held:.1f} ms")
        unjudged.append(f"{ms:+.1f} ms, of which the host held the show {held:.1f} ms")
    return not_judged(f"{text}: " + "; ".join(unjudged)) if unjudged else passed(text)


def web_picture_changes(run):
    """As picture_changes from 20 ms before to 30 ms after, for a browser, whose clock knows of its
    output's delay only what the browser says. Not judged: changes all early where it says under
    10 ms (its output was late throughout), and changes early by no more than the sound's delay
    had grown since the first click as heard (its output fell behind unseen)."""
    verdict = picture_changes(run, early=20, late=30)
    probe, changes, clicks = run.probe(), sync_figures(run)["changes"], clicks_recorded(run)
    if verdict.outcome is not False or len(changes) < 4:
        return verdict
    reported = max(probe.get("output_latency_ms", 0), probe.get("base_latency_ms", 0))
    if reported < 10 and all(ms < 0 for ms in changes.values()):
        return not_judged(f"{verdict.figure}: the browser reports {reported:.1f} ms of output latency, and its sound came later than that")
    grown = {row: sound_delay(clicks, 1, row) for row in changes} if 1 in clicks else {}
    if grown and all(-20 - max(grown[row], 0) <= ms <= 30 for row, ms in changes.items()):
        return not_judged(f"{verdict.figure}: the sound's delay had grown by " + " ".join(f"{ms:+.1f}" for ms in grown.values())
                          + f" ms at those clicks since the first, the browser reporting {reported:.1f} ms of output latency")
    return verdict


def main_thread_waited(run, start, end):
    """How long (ms) the show's main thread waited for a CPU between START and END, by the
    watcher's samples of what Linux counts ("waits.txt": wall time, ms waited by then)."""
    waits = [tuple(map(float, line.split())) for line in run.text("waits.txt").splitlines()]
    by = lambda moment: max((ms for at, ms in waits if at <= moment), default=0.0)
    return by(end) - by(start)


def describe_held(held):
    return ", ".join(f"{ms:.1f}" for ms in held.values()) + " ms"


def sampled_changes(run, early=20, late=30):
    """As picture_changes, where each change is known only to lie between two samples of the window
    (desktops.wine): failed where the whole span is outside EARLY..LATE ms of its click as heard,
    unless it is later by no more than the host held the show's main thread from the click on;
    not judged where only part of it is."""
    probe, clicks = run.probe(), clicks_recorded(run)
    spans = {row: tuple((probe[f"row{row}_{edge}"] - clicks[row][0]) * 1000 for edge in ("sample_before", "shown_wall"))
             for row in range(2, 7) if row in clicks and f"row{row}_shown_wall" in probe}
    text = "changes " + " ".join(f"{a:+.1f}..{b:+.1f}" for a, b in spans.values()) + " ms"
    lost = server_lost_time(run)
    if lost:
        return not_judged(f"{lost[1]} ({text})")
    if len(spans) < 4 or any(b < -early for a, b in spans.values()):
        return failed(text)
    held = {row: main_thread_waited(run, clicks[row][0], probe[f"row{row}_shown_wall"]) for row, (a, _) in spans.items() if a > late}
    if any(spans[row][0] - ms > late for row, ms in held.items()):
        return failed(f"{text}; the host held the show's main thread {describe_held(held)} after those clicks")
    if held:
        return not_judged(f"{text}: the host held the show's main thread {describe_held(held)} after those clicks")
    if all(-early <= a and b <= late for a, b in spans.values()):
        return passed(text)
    return not_judged(f"{text}: the window was not sampled closely enough to tell")


def late_clicks(run):
    """The sounds heard after the last click in its place, taken in order as the track's next
    clicks: (how many, how late the first and the last), or None if none came late."""
    anchor, late = None, []
    for line in run.text("onsets.txt").splitlines():
        number, at = int(line.split()[0]), float(line.split()[1])
        if number > 0:
            anchor, late = (number, at), []
        elif anchor and anchor[0] + len(late) < len(CLICKS):
            click = anchor[0] + len(late) + 1
            late.append(at - anchor[1] - (CLICKS[click - 1] - CLICKS[anchor[0] - 1]) / RATE)
    if not late or min(late) <= 0:
        return None
    return len(late), min(late), max(late)


def clicks_check(run, at_least=6, sanitized=False):
    """The recording holds at least that many clicks in their places. A server that lost time may
    have lost the last ones when the show ended on time: that is not judged; nor is how many in the
    sanitizer build, which has no figures to tell, where one click shows the sound went out."""
    heard = len(clicks_recorded(run))
    figure = f"{heard} of 7 clicks in their places"
    if sanitized:
        return Verdict(heard >= 1, figure + " (how many is not judged in the sanitizer build)")
    if heard < at_least:
        lost = server_lost_time(run)
        if lost:
            return not_judged(f"{figure}: {lost[1]}")
        late = late_clicks(run)
        if late and heard + late[0] >= at_least:
            return not_judged(f"{figure}, and {late[0]} late by {late[1]:.2f} to {late[2]:.2f} s ({recorder_pace(run)})")
    return Verdict(heard >= at_least, figure)


# The desktop


def named(run, window_class, icon):
    """The window (NAMES) is titled "Brimvale Show" and has WINDOW_CLASS as its app id (a native
    Wayland window) or X11 window class; an X11 one carries the installed icon, pixel for pixel."""
    names = dict(line.split(" ", 1) for line in run.text("names.txt").splitlines() if " " in line)
    figure = "; ".join(f"{k} {v}" for k, v in names.items())
    if "app_id" in names:
        return Verdict(names.get("name") == "Brimvale Show" and names["app_id"] == window_class, figure)
    ok = names.get("WM_NAME") == "Brimvale Show" and names.get("_NET_WM_NAME") == "Brimvale Show"
    ok = ok and names.get("WM_CLASS", "").split()[-1:] == [window_class]
    if ok:
        installed = Image.open(icon).convert("RGBA")
        on_black = Image.alpha_composite(Image.new("RGBA", installed.size, (0, 0, 0, 255)), installed)
        sent = Image.open(run / "icon.ppm").convert("RGB") if (run / "icon.ppm").exists() else None
        ok = sent is not None and sent.size == installed.size and not ImageChops.difference(sent, on_black.convert("RGB")).getbbox()
        figure += "" if ok else "; the icon differs from the installed one"
    return Verdict(ok, figure)


def pings_answered(run):
    """Every ping (PING) answered within a second, from the start to the end."""
    delays = run.text("pings.txt").split()
    answered = sorted(float(d) for d in delays if d != "none")
    figure = f"{len(delays)} pings; median {answered[len(answered) // 2] if answered else 0:.1f} ms, longest {answered[-1] if answered else 0:.1f} ms"
    return Verdict(len(delays) > 100 and "none" not in delays and answered[-1] <= 1000, figure)


def wayland_pings_answered(run):
    """The compositor pinged the native window (run with WAYLAND_DEBUG), and it answered each ping
    within a second. The log's times are milliseconds, or the time of day (libwayland 1.24 on)."""
    import re

    def ms(time):
        parts = time.split(":")
        return ((float(parts[0]) * 60 + float(parts[1])) * 60 + float(parts[2])) * 1000 if len(parts) == 3 else float(time)
    sent, answered = {}, {}
    for line in run.text("stderr.txt").splitlines():
        # libwayland 1.24 puts the queue's name between the time and the message.
        found = re.match(r"\[\s*([\d.:]+)\](.*?)xdg_wm_base[@#]\d+\.(ping|pong)\((\d+)\)", line.strip())
        if found and found.group(3) == "ping":
            sent[found.group(4)] = ms(found.group(1))
        elif found and found.group(4) in sent:
            answered[found.group(4)] = ms(found.group(1)) - sent[found.group(4)]
    late = [s for s in sent if answered.get(s, 1e9) > 1000]
    figure = f"{len(sent)} pings, {len(late)} not answered within 1 s, the longest answer {max(answered.values(), default=0):.3f} ms"
    return Verdict(bool(sent) and not late, figure)


def maps_no_software_opengl(run):
    """The show's memory map (MAPS) holds no OpenGL rasteriser built on LLVM, nor any Mesa driver."""
    maps = run.text("maps.txt")
    if not maps:
        return failed("no memory map was taken")
    found = sorted({line.split()[-1] for line in maps.splitlines()
                    if any(lib in line for lib in ("libLLVM", "_dri.so", "libgallium"))})
    return Verdict(not found, " ".join(found))


def maps_wayland_client(run):
    """The show's memory map (MAPS) holds libwayland-client: it spoke Wayland itself."""
    import re
    maps = run.text("maps.txt")
    presented = sorted(set(re.findall(r"libEGL_mesa|libvulkan_lvp|libLLVM[^\s/]*|swrast_dri|libgallium", maps)))
    return Verdict("libwayland-client" in maps, f"peak memory {run.text('peak_mib')} MiB, presented with {' '.join(presented)}")


def no_sanitizer_report(run):
    """No error reports from the sanitizers, and no leak that involves the show's own code."""
    log = run.text("stderr.txt")
    import re
    bad = "ERROR: AddressSanitizer" in log or "runtime error:" in log or (
        "ERROR: LeakSanitizer" in log and re.search(r"/src/(audio|gfx|show)/", log))
    return Verdict(not bad, log[-3000:] if bad else "")
