"""An X desktop: a fresh Xvfb for each run, spoken to as a window manager speaks (x_desktop.py)."""
import os
import signal
import subprocess
import threading
import time

from show_run import TESTS

X_DESKTOP = str(TESTS / "x_desktop.py")


def environ(settings):
    """This process's environment with the settings; None unsets one."""
    env = dict(os.environ)
    for variable, value in settings.items():
        if value is None:
            env.pop(variable, None)
        else:
            env[variable] = value
    return env


_environ_lock = threading.Lock()


def x_connection(display_name, xauthority=None):
    """A connection of this process to an X server; Xlib takes the authority file from the
    environment."""
    from Xlib import display
    with _environ_lock:
        saved = os.environ.get("XAUTHORITY")
        if xauthority:
            os.environ["XAUTHORITY"] = xauthority
        try:
            return display.Display(display_name)
        finally:
            os.environ.pop("XAUTHORITY", None)
            if saved:
                os.environ["XAUTHORITY"] = saved


def grab(connection, window_id, path):
    """Writes what the window (0: the whole screen) shows, at most 1024 x 768 from its corner,
    to a PNG. The pixels are taken at once; the PNG is written after."""
    from PIL import Image
    from Xlib import X
    window = connection.create_resource_object("window", window_id) if window_id else connection.screen().root
    geometry = window.get_geometry()
    width, height = min(geometry.width, 1024), min(geometry.height, 768)
    pixels = window.get_image(0, 0, width, height, X.ZPixmap, 0xFFFFFFFF).data
    return lambda: Image.frombytes("RGB", (width, height), pixels, "raw", "BGRX").save(path)


def start_xvfb(*arguments):
    """An Xvfb on a free display; returns (process, ":N")."""
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", *arguments],
                              pass_fds=[write], stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            break
        number += chunk
    os.close(read)
    return server, ":" + number.decode().strip()


class Session:
    """What every desktop offers the runs; a desktop changes what it does otherwise."""
    name = "x"
    no_shots = ""  # why this desktop takes no shots, if it takes none

    def __init__(self, **options):
        self.options = options

    def __enter__(self):
        return self

    def __exit__(self, *error):
        pass

    def show_env(self):
        return {}

    def launched(self, run, pid):
        self.to_write = []
        self.connection = None
        self.window = None

    def before_shot(self, pid):
        """Called before the first shot is due."""

    def x_shot(self, run, moment, window=0):
        if not self.connection:
            self.connection = x_connection(self.display, self.x_env().get("XAUTHORITY"))
        self.to_write.append(grab(self.connection, window, run.shot(moment)))

    def finished(self, run):
        if getattr(self, "pinger", None):
            self.pinger.wait(timeout=10)
        for write in self.to_write:
            write()
        if self.connection:
            try:
                self.connection.close()
            except Exception:  # the X server has gone
                pass

    def x_desktop(self, *arguments):
        return subprocess.run([X_DESKTOP, *arguments], env=environ(self.x_env()), capture_output=True,
                              text=True)

    def x_env(self):
        return {"DISPLAY": self.display}

    def ping(self, run, pid):
        self.pinger = subprocess.Popen([X_DESKTOP, "ping", str(pid)], env=environ(self.x_env()),
                                       stdout=open(run / "pings.txt", "w"),
                                       stderr=open(run / "pings_failed.txt", "w"))

    def close(self, run, pid):
        sent = self.x_desktop("close", str(pid)).stdout.strip()
        return float(sent) if sent else None

    def names(self, run, pid):
        (run / "names.txt").write_text(self.x_desktop("names", str(pid), str(run / "icon.ppm")).stdout)


class Xvfb(Session):
    """A bare X server of the show's size, as under xvfb-run."""
    name = "x"

    def __enter__(self):
        self.server, self.display = start_xvfb("-screen", "0", "1024x768x24")
        return self

    def __exit__(self, *error):
        self.end_server(signal.SIGTERM)

    def end_server(self, sig):
        if self.server.poll() is None:
            os.killpg(self.server.pid, sig)
        try:
            self.server.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.killpg(self.server.pid, signal.SIGKILL)

    def show_env(self):
        return {"DISPLAY": self.display, "WAYLAND_DISPLAY": None}

    def shot(self, run, moment, pid):
        self.x_shot(run, moment)

    def lose(self, how, pid):
        os.killpg(self.server.pid, signal.SIGKILL if how == "NODISPLAY" else signal.SIGTERM)
