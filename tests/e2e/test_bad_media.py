"""Bad media, end to end (run in the sanitizer build): every media file missing, empty, cut in
half, random bytes or in another format under its name; pictures of odd sizes and kinds; music of
other rates, channel counts and lengths. The show must never crash or hang: faulty pictures show
black, readable ones show, any playable music keeps time, and unplayable music stops it at once
with status 2 and one line saying why."""
import os
import subprocess

from PIL import Image

import judge
from desktops.x11 import Xvfb
from show_run import run_in, side_by_side

PICTURES = [shows for _, _, _, shows in judge.timeline.STRETCHES if shows]
ON_SCREEN_AT = ["0.8", "2.1", "3.5", "5.0", "13.0"]  # a moment in each picture's stretch
OTHER_FORMATS = ["JPEG", "BMP", "GIF", "JPEG", "GIF"]
FAULTS = ["missing", "empty", "half", "random", "other"]


def spoil(path, fault, other_format=None):
    if fault == "missing":
        path.unlink()
    elif fault == "empty":
        path.write_bytes(b"")
    elif fault == "half":
        path.write_bytes(path.read_bytes()[:path.stat().st_size // 2])
    elif fault == "random":
        path.write_bytes(os.urandom(100000))
    else:
        Image.open(path).convert("RGB").save(path, other_format)


def odd_pictures(run):
    """A 1 x 1 red, a 640 x 480 lime, a 4000 x 3000 blue, a grey in grey scale, a half-transparent
    yellow."""
    Image.new("RGB", (1, 1), "red").save(run / PICTURES[0], "PNG")
    Image.new("RGB", (640, 480), "lime").save(run / PICTURES[1], "PNG")
    Image.new("RGB", (4000, 3000), "blue").save(run / PICTURES[2], "PNG")
    Image.new("L", (1024, 768), 128).save(run / PICTURES[3], "PNG")
    Image.new("RGBA", (1024, 768), (255, 255, 0, 128)).save(run / PICTURES[4], "PNG")


def pixel_is(shot, x, y, colour):
    found = Image.open(shot).convert("RGB").getpixel((x, y))
    return judge.Verdict(all(abs(a - b) <= 8 for a, b in zip(found, colour)), f"{shot.name} at {x},{y}: {found}")


def test_bad_pictures(out, media, show, sanitized, check):
    """Five runs cover every picture with every fault, each run a different fault per picture;
    three run side by side, then two beside the odd pictures."""
    def faults(number):
        return [FAULTS[(number + i) % 5] for i in range(5)]

    def spoiled(number):
        def spoil_all(run):
            for i, fault in enumerate(faults(number)):
                spoil(run / PICTURES[i], fault, OTHER_FORMATS[i])
        return lambda: run_in(Xvfb, out, media, show, f"pictures-{number}", ON_SCREEN_AT, prepared=spoil_all)
    runs = side_by_side(*map(spoiled, range(3)))
    runs += side_by_side(*map(spoiled, range(3, 5)),
                         lambda: run_in(Xvfb, out, media, show, "odd-pictures", ["PING@0.3", *ON_SCREEN_AT], prepared=odd_pictures))
    for number, run in enumerate(runs[:5]):
        check(f"{run.name}: ends on time", judge.ends_on_time(run, sanitized=sanitized))
        check(f"{run.name}: no sanitizer report", judge.no_sanitizer_report(run))
        for i, fault in enumerate(faults(number)):
            shot = run.shot(ON_SCREEN_AT[i])
            if fault == "other":
                description, verdict = f"as {OTHER_FORMATS[i]} shows", judge.shows_picture(shot, PICTURES[i], media)
            elif fault == "half":  # a cut picture may fail to load, or load in part
                black = judge.is_black(shot)
                description, verdict = "cut in half: black or the picture", black if black.outcome else judge.shows_picture(shot, PICTURES[i], media)
            else:
                description, verdict = f"{fault}: black", judge.is_black(shot)
            check(f"{run.name}: {PICTURES[i]} {description}", judge.timed_from_launch(run, verdict, sanitized))
    run = runs[5]
    check("odd-pictures: ends on time", judge.ends_on_time(run, sanitized=sanitized))
    check("odd-pictures: answers every ping within 1 s, also while the large picture decodes", judge.pings_answered(run))
    check("odd-pictures: no sanitizer report", judge.no_sanitizer_report(run))
    for description, (moment, x, y, colour) in {
            "1 x 1: one red pixel at the corner": ("0.8", 0, 0, (255, 0, 0)),
            "1 x 1: black beside it": ("0.8", 1, 1, (0, 0, 0)),
            "640 x 480: top left": ("2.1", 639, 479, (0, 255, 0)),
            "640 x 480: black to the right": ("2.1", 640, 100, (0, 0, 0)),
            "640 x 480: black below": ("2.1", 100, 480, (0, 0, 0)),
            "4000 x 3000: clipped to the window": ("3.5", 1023, 767, (0, 0, 255)),
            "grey": ("5.0", 512, 384, (128, 128, 128)),
            "half-transparent yellow over black": ("13.0", 512, 384, (128, 128, 0))}.items():
        check(f"odd-pictures: {description}", judge.timed_from_launch(run, pixel_is(run.shot(moment), x, y, colour), sanitized))


def test_bad_music(out, media, show, audio_check, sanitized, check):
    """Music shorter than the show, of other rates and channel counts, or cut in half: all of it
    played at the right speed, then silence, and the show ended on time. Music missing, empty or
    random: status 2 and one line saying why."""
    cases = [("wav", 48000, 2), ("ogg", 22050, 1), ("flac", 44100, 1)]

    def made(kind, rate, channels):
        return lambda run: subprocess.run([audio_check, "make", str(run / "brimvale.mp3"), kind, str(rate), str(channels), "5"], check=True)

    def music_run(name, prepared):
        return lambda: run_in(Xvfb, out, media, show, name, prepared=prepared)
    runs = side_by_side(*[music_run(f"music-{k}-{r}-{c}", made(k, r, c)) for k, r, c in cases[:2]])
    runs += side_by_side(music_run("music-{}-{}-{}".format(*cases[2]), made(*cases[2])),
                         music_run("music-half", lambda run: spoil(run / "brimvale.mp3", "half")))
    # The sample track lasts 17.06 s.
    for run, rate, seconds in zip(runs, [r for _, r, _ in cases] + [44100], [5, 5, 5, 8.53]):
        check(f"{run.name}: ends on time", judge.ends_on_time(run, rate, sanitized=sanitized))
        played = subprocess.run([audio_check, "sound", str(run / "played.raw"), str(seconds)], capture_output=True, text=True)
        check(f"{run.name}: plays {seconds} s of sound", judge.Verdict(played.returncode == 0, played.stdout.strip()))
        check(f"{run.name}: no sanitizer report", judge.no_sanitizer_report(run))
    for fault in ("missing", "empty", "random"):
        run = run_in(Xvfb, out, media, show, f"music-{fault}", prepared=lambda run: spoil(run / "brimvale.mp3", fault))
        check(f"{fault} music: exits with status 2", judge.status_is(run, 2))
        said = [line for line in run.stderr_lines() if line.startswith("show:")]
        check(f"{fault} music: says why", judge.Verdict(len(said) == 1 and said[0].startswith('show: cannot open "brimvale.mp3": '), " | ".join(said)))
        check(f"{fault} music: no sanitizer report", judge.no_sanitizer_report(run))
