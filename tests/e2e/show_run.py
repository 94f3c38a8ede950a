"""A run of the real show: its folder with the media, its launch in a desktop session with timed
events, and what it left there.

Events are written as in a script of the run: "5.0" is a shot of the window that long into the
show (with the probe, timed from the start of the music plus 0.1 s, else from the launch plus
STARTUP_ALLOWANCE); "ACTION@TIME" an action that long after the launch:
  INT, TERM    send that signal              PING      ping the window from then on (X)
  CLOSE        ask the window to close       NAMES     what a dock shows of it (names.txt)
  NODISPLAY    kill the X server or the compositor;  ENDDISPLAY  end it with SIGTERM
  FAULT        kill the compositor with the show stopped, then send the show SIGSEGV
  NOSOUND      kill the sound server         STREAMS   the server's streams (streams.txt)
  MAPS         the show's memory map (maps.txt) and its peak memory so far (peak_mib)
"""
import os
import shutil
import signal
import subprocess
import threading
import time
from pathlib import Path

STARTUP_ALLOWANCE = 0.5
# A moment in each stretch of the show: four pictures, the dot circles, the last picture.
STRETCH_MOMENTS = ("0.8", "2.1", "3.5", "5.0", "8.5", "13.0")
TESTS = Path(__file__).resolve().parent.parent


class Run:
    """A run folder: the show's media and what the run left there."""

    def __init__(self, folder):
        self.dir = Path(folder)
        self.name = self.dir.name

    def __truediv__(self, name):
        return self.dir / name

    def text(self, name, default=""):
        path = self.dir / name
        return path.read_text(errors="replace").strip() if path.exists() else default

    def number(self, name, default=None):
        text = self.text(name)
        return float(text) if text else default

    @property
    def rc(self):
        return self.text("rc", "none")

    @property
    def seconds(self):
        return self.number("seconds", 0.0)

    def probe(self):
        """The probe's figures (probe.txt), name to number."""
        pairs = (line.split() for line in self.text("probe.txt").splitlines())
        return {p[0]: float(p[1]) for p in pairs if len(p) == 2 and p[1].lstrip("-").replace(".", "", 1).isdigit()}

    def shot(self, moment):
        return self.dir / f"shot-{moment}.png"

    def shot_times(self):
        """Each shot's moment: (wall time asked, wall time taken)."""
        lines = (line.split() for line in self.text("shot_times.txt").splitlines())
        return {p[0]: (float(p[1]), float(p[2])) for p in lines}

    def stderr_lines(self):
        """What the show wrote to stderr before any report of the sanitizers at exit (which begins
        with an empty line or a rule)."""
        own = []
        for line in self.text("stderr.txt").splitlines():
            if line.strip("=-") == "":
                break
            own.append(line)
        return own


def prepare(out, name, media):
    """A fresh run folder holding the sample media."""
    folder = Path(out) / name
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(media, folder)
    return Run(folder)


def cpu_times():
    return [int(v) for v in open("/proc/stat").readline().split()[1:9]]


def write_steal(run, before):
    after = cpu_times()
    total = sum(after) - sum(before)
    (run / "steal_percent").write_text(f"{100 * (after[7] - before[7]) / (total + 1):.2f}\n")


def schedule(events, probe):
    """(seconds after the launch, or after the music's start for a probed shot, event)."""
    timed = []
    for event in events:
        action, _, at = event.partition("@")
        if at:
            timed.append((float(at), event))
        else:
            timed.append((float(event) + (0 if probe else STARTUP_ALLOWANCE), event))
    return sorted(timed, key=lambda t: t[0])


def music_anchor(run, deadline):
    """With the probe: the wall time the music started (with no sound, the first frame, once 2 s
    have passed without music), or None."""
    while time.time() < deadline:
        if (run / "music_start").exists() and run.text("music_start"):
            return float(run.text("music_start"))
        first = run.text("first_frame")
        if first and time.time() - float(first) > 2:
            return float(first)
        time.sleep(0.05)
    return None


def launch(run, session, show, events=(), probe=None, audio_driver="disk", env=None,
           sound=None, timeout=60):
    """Runs the show in its folder as a client of the session, with the events. Leaves "rc" (124
    if it hung), "seconds" from the launch to its end, "exited_at", "seconds_after_action" (from
    the last action, for CLOSE from when the desktop took it), "steal_percent", "shot_times.txt"
    (moment, asked, taken, and the desktop's answer) and "stderr.txt"."""
    show_env = dict(os.environ)
    # The show keeps the steady time with the disk driver, which nobody hears; the driver writes
    # faster than real time (SDL 2: 8 ms for each 11.6 ms buffer, SDL 3: a scale of its pace), so
    # that its oversleeps on a busy host cannot leave the file short of what the show played.
    show_env.update(SDL_DISKAUDIOFILE="played.raw", SDL_DISKAUDIODELAY="8",
                    SDL_AUDIO_DISK_TIMESCALE="0.7")
    if audio_driver != "default":
        show_env["SDL_AUDIODRIVER"] = audio_driver
    # Which system libraries leak at exit differs between machines: a leak report must not
    # replace the show's own status (judge.no_sanitizer_report judges it by its stacks).
    show_env["LSAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("LSAN_OPTIONS"), "exitcode=0"]))
    if sound:
        show_env.update(sound.env())
    if probe:
        show_env.update(LD_PRELOAD=str(probe), SHOW_PROBE_REPORT="probe.txt",
                        SHOW_PROBE_CALLBACKS="callbacks.txt", SHOW_PROBE_FLIPS="flips.txt",
                        SHOW_PROBE_FIRST_FRAME="first_frame", SHOW_PROBE_MUSIC_START="music_start")
    show_env.update(env or {})
    # The session's settings come last; None unsets one.
    for variable, value in session.show_env().items():
        if value is None:
            show_env.pop(variable, None)
        else:
            show_env[variable] = value
    before = cpu_times()
    start = time.time()
    show_env["SHOW_PROBE_LAUNCH_NS"] = str(time.time_ns())
    with open(run / "stderr.txt", "w") as stderr:
        process = subprocess.Popen(session.command(show), cwd=run.dir, env=show_env, stderr=stderr)
    session.launched(run, process.pid)
    anchor, first_shot, action_at = None, True, None
    anchored = probe or session.anchors_shots
    for when, event in schedule(events, anchored):
        action, _, at = event.partition("@")
        if not at and first_shot:
            first_shot = False
            session.before_shot(process.pid)
            if anchored:
                anchor = music_anchor(run, time.time() + 12)
        if not at and anchored and not anchor:
            # Timed from a start that never came, a shot would show whatever is on screen then.
            with open(run / "shot_times.txt", "a") as times:
                times.write(f"{event} 0 0 no first frame within 12 s\n")
            continue
        moment = anchor + float(event) + 0.1 if not at and anchor else start + when
        time.sleep(max(0, moment - time.time()))
        if not at:
            asked = time.time()
            answer = session.shot(run, event, process.pid) or ""
            with open(run / "shot_times.txt", "a") as times:
                times.write(f"{event} {asked:.6f} {time.time():.6f} {answer}\n")
            continue
        action_at = time.time()
        sent = act(run, session, action, process, sound)
        if sent:
            action_at = sent
        (run / "action_sent").write_text(f"{action_at:.6f}\n")
        if action in ("NODISPLAY", "ENDDISPLAY", "FAULT"):
            threading.Thread(target=watch_for_lost, args=(run, process), daemon=True).start()
    try:
        rc = process.wait(timeout=max(1, start + timeout - time.time()))
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        rc = 124
    end = time.time()
    (run / "rc").write_text(f"{rc if rc >= 0 else 128 - rc}\n")
    (run / "seconds").write_text(f"{end - start:.6f}\n")
    (run / "exited_at").write_text(f"{end:.6f}\n")
    if action_at:
        (run / "seconds_after_action").write_text(f"{end - action_at:.6f}\n")
    session.finished(run)
    write_steal(run, before)
    return run


def act(run, session, action, process, sound):
    """Performs an action; returns when the desktop took it, where that is later than now."""
    if action in ("INT", "TERM"):
        process.send_signal(getattr(signal, "SIG" + action))
    elif action == "PING":
        session.ping(run, process.pid)
    elif action == "CLOSE":
        return session.close(run, process.pid)
    elif action in ("NODISPLAY", "ENDDISPLAY", "FAULT"):
        session.lose(action, process.pid)
    elif action == "NOSOUND":
        sound.kill()
    elif action == "NAMES":
        session.names(run, process.pid)
    elif action == "STREAMS":
        subprocess.run(["pactl", "list", "sink-inputs"], stdout=open(run / "streams.txt", "w"),
                       env=dict(os.environ, **sound.env()))
    elif action == "MAPS":
        shutil.copy(f"/proc/{process.pid}/maps", run / "maps.txt")
        for line in open(f"/proc/{process.pid}/status"):
            if line.startswith("VmHWM:"):
                (run / "peak_mib").write_text(f"{int(line.split()[1]) / 1024:.1f}\n")
    return None


def watch_for_lost(run, process):
    """When the show says it lost its display: its process can take longer to go."""
    while process.poll() is None:
        if "show: the display was lost" in run.text("stderr.txt"):
            (run / "said_lost").write_text(f"{time.time():.6f}\n")
            return
        time.sleep(0.01)
    if "show: the display was lost" in run.text("stderr.txt"):
        (run / "said_lost").write_text(f"{time.time():.6f}\n")


def run_in(desktop, out, media, show, name, events=(), prepared=None, **options):
    """Prepares a run folder (then calls prepared on it), and runs the show in a fresh session of
    the desktop. A run whose LeakSanitizer tracer crashed at exit is made once more: that is a
    fault of the tool (status 134, "Tracer caught signal"), not of the show. GCC 12's takes a
    library's thread-local block that starts 16 bytes into a page for one glibc made with a header,
    and reads garbage for its bounds; the second run leaves out the thread-local blocks it tracks,
    and the leaks it finds are still judged."""
    for attempt in range(2):
        run = prepare(out, name, media)
        if prepared:
            prepared(run)
        with desktop() as session:
            launch(run, session, show, events, **options)
        if "Tracer caught signal" not in run.text("stderr.txt") or attempt:
            return run
        print(f"   {name}: LeakSanitizer's tracer crashed at exit; running it again")
        asan = os.environ.get("ASAN_OPTIONS", "") + ":intercept_tls_get_addr=0"
        options["env"] = dict(options.get("env") or {}, ASAN_OPTIONS=asan)


def side_by_side(*runs):
    """Calls each function at once in a thread of its own; returns their results in order."""
    results = [None] * len(runs)

    def call(i, function):
        results[i] = function()
    threads = [threading.Thread(target=call, args=(i, f)) for i, f in enumerate(runs)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return results
