"""Windows programs under Wine in a bare X server: a scratch WINEPREFIX made once, and Wine's
windows spoken to over X as any other (desktops.x11). As the show cannot be probed from inside
there, a watcher samples a patch of its window every millisecond or two and writes, as the probe
does, when each stretch first showed ("rowN_shown_wall" in probe.txt, with the time of the sample
before it) and the first frame; and in "waits.txt", how long the show's main thread had waited for
a CPU by then."""
import os
import shutil
import subprocess
import threading
import time

from PIL import Image
from Xlib import X, error

import timeline
from desktops.x11 import Xvfb, connect, find_window

# Where the pictures differ most from each other and from black (an 8 x 8 patch).
PATCH = (432, 400, 8, 8)
# No Mono or Gecko to install; none of Wine's own messages.
SETTINGS = {"WINEDLLOVERRIDES": "mscoree,mshtml=", "WINEDEBUG": "-all"}
LOADERS = ("/usr/lib/wine/wine64", "/usr/lib/wine/wine", shutil.which("wine64"), shutil.which("wine"))


def loader():
    """Wine's loader for 64-bit programs, or None where Wine is not installed."""
    return next((path for path in LOADERS if path and os.access(path, os.X_OK)), None)


def make_prefix(folder):
    """A fresh WINEPREFIX (about 10 s); None, with the reason, where Wine cannot make one."""
    shutil.rmtree(folder, ignore_errors=True)
    env = dict(os.environ, WINEPREFIX=str(folder), **SETTINGS)
    env.pop("DISPLAY", None)
    made = subprocess.run([loader(), "wineboot", "-i"], env=env, capture_output=True, text=True, timeout=120)
    # The test sessions have no window manager: Wine is told so, or it waits 2 s for one to let go
    # of each window that closes.
    subprocess.run([loader(), "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/d", "N", "/f"],
                   env=env, capture_output=True, timeout=60)
    wineserver(folder, "-w")
    return None if made.returncode == 0 else made.stderr.strip()[-300:]


def wineserver(prefix, *arguments):
    """Wine's server for the prefix: "-w" waits for it to end, "-k" ends it."""
    subprocess.run([os.path.join(os.path.dirname(loader()), "wineserver"), *arguments],
                   env=dict(os.environ, WINEPREFIX=str(prefix)), timeout=60)


def show_window(connection, pid, wait=30.0, keep_looking=lambda: True):
    """The program's window: of its top-level windows (Wine gives each program a 1 x 1 one for
    input methods too), one at least 1024 wide. Wine does not always give the pid it was started
    with: after 2 s, any window of that size in the session's own X server will do."""
    return find_window(connection, pid, wait, width=1024, any_pid_after=2, keep_looking=keep_looking)


def client_origin(window):
    """Where the program's 1024 x 768 draws within its X window: Wine draws the frame of a window
    that no window manager manages itself, a border on three sides and a title bar on top."""
    geometry = window.get_geometry()
    border = (geometry.width - 1024) // 2
    return border, geometry.height - 768 - border


def main_thread_schedstat(connection, window):
    """The file in which Linux counts how long the window's program's main thread has waited for a
    CPU (Wine runs a program's main thread on its process's first thread)."""
    owner = window.get_full_property(connection.intern_atom("_NET_WM_PID"), X.AnyPropertyType)
    return owner and f"/proc/{owner.value[0]}/task/{owner.value[0]}/schedstat"


def read_waited_ms(schedstat):
    try:
        with open(schedstat) as counts:
            return int(counts.read().split()[1]) / 1e6
    except (OSError, TypeError, IndexError, ValueError):
        return None


def patch_colour(image):
    return image.convert("RGB").crop((PATCH[0], PATCH[1], PATCH[0] + PATCH[2], PATCH[1] + PATCH[3])).resize((1, 1), Image.BOX).getpixel((0, 0))


class Wine(Xvfb):
    """A run of a Windows program under Wine in a fresh Xvfb; shots are timed from its first frame."""
    anchors_shots = True
    screen = "1280x1024x24"  # room for the frame around the window

    def __init__(self, prefix):
        super().__init__()
        self.prefix = prefix

    def __exit__(self, *error):
        # Wine's own processes (its desktop) live on after the program, on this X server: the next
        # run's program must not meet them there.
        wineserver(self.prefix, "-w")
        super().__exit__(*error)

    def command(self, program):
        return [loader(), str(program)]

    def show_env(self):
        # SDL 2 on Windows reads both disk-driver settings into one buffer: the delay would replace
        # the file's name.
        return dict(super().show_env(), WINEPREFIX=str(self.prefix), SDL_DISKAUDIODELAY=None, **SETTINGS)

    def find(self, pid):
        return self.window or show_window(self.connection, pid)

    def shot(self, run, moment, pid):
        try:
            self.x_shot(run, moment, self.window, client_origin(self.window))
        except (error.XError, AttributeError) as why:  # no window, or none on show: no shot
            print(f"   {run.name}: no shot at {moment}: {why}")

    def launched(self, run, pid):
        super().launched(run, pid)
        self.run, self.watching = run, True
        self.watcher = threading.Thread(target=self.watch, args=(pid,), daemon=True)
        self.watcher.start()

    def finished(self, run):
        self.watching = False
        self.watcher.join(timeout=5)
        super().finished(run)

    def watch(self, pid):
        """Samples the window's patch until it goes; each stretch's first showing is the first sample
        nearest its picture (black for the dot circles)."""
        connection = connect(self.display)
        references = {}
        for row, (_, _, _, shows) in enumerate(timeline.STRETCHES, 1):
            path = self.run / shows if shows else None
            if not shows or path.exists():
                references[row] = patch_colour(Image.open(path)) if shows else (0, 0, 0)
        window = show_window(connection, pid, keep_looking=lambda: self.watching)
        shown, previous_at, row_now, lines, waits = set(), None, None, [], []
        schedstat = window and main_thread_schedstat(connection, window)
        while window and self.watching:
            try:
                if row_now is None:
                    x, y = client_origin(window)
                data = window.get_image(PATCH[0] + x, PATCH[1] + y, *PATCH[2:], X.ZPixmap, 0xFFFFFFFF).data
            except error.XError:
                # Wine names a window's program before it maps it, and an unmapped window has no
                # image: wait for the first frame; after it, the window has gone.
                if row_now is None:
                    time.sleep(0.01)
                    continue
                break
            except error.ConnectionClosedError:
                break
            at = time.time()
            waited = read_waited_ms(schedstat)
            if waited is not None and (not waits or waited != waits[-1][1]):
                waits.append((at, waited))
            pixels = [data[i:i + 3] for i in range(0, len(data), 4)]
            colour = tuple(sum(p[2 - c] for p in pixels) / len(pixels) for c in range(3))
            row = min(references, key=lambda r: sum((a - b) ** 2 for a, b in zip(references[r], colour)))
            if row_now is None and any(colour):
                (self.run / "first_frame").write_text(f"{at:.6f}\n")
                (self.run / "music_start").write_text(f"{at:.6f}\n")
            if row != row_now and row not in shown and (row_now is not None or any(colour)):
                shown.add(row)
                lines.append(f"row{row}_shown_wall {at:.6f}\nrow{row}_sample_before {previous_at or at:.6f}")
                row_now = row
            previous_at = at
            time.sleep(0.001)
        (self.run / "probe.txt").write_text("\n".join(lines) + "\n")
        (self.run / "waits.txt").write_text("".join(f"{at:.6f} {ms:.3f}\n" for at, ms in waits))
        connection.close()
