"""An X desktop: a fresh Xvfb for each run, whose window is spoken to as a window manager speaks,
over the X protocol: shots, pings (_NET_WM_PING), close (WM_DELETE_WINDOW), and what a dock shows
of it. The Wayland desktops use the same verbs for the X windows of their Xwayland."""
import os
import signal
import subprocess
import threading
import time

from PIL import Image
from Xlib import X, display, error, ext
from Xlib.protocol import event

# Only the core protocol is spoken here: python-xlib's set-up of a server's extensions can fail on
# event numbers it does not expect (RandR's, once, with sway's Xwayland).
ext.__extensions__ = []

_environ_lock = threading.Lock()


def environ(settings):
    """This process's environment with the settings; None unsets one."""
    env = dict(os.environ)
    for variable, value in settings.items():
        env.pop(variable, None) if value is None else env.update({variable: value})
    return env


def connect(display_name, xauthority=None):
    """A connection of this process to an X server (Xlib takes its authority file from the
    environment, so that is set while it connects)."""
    with _environ_lock:
        saved = dict(os.environ)
        os.environ.update({"XAUTHORITY": xauthority} if xauthority else {})
        try:
            connection = display.Display(display_name)
        finally:
            os.environ.clear()
            os.environ.update(saved)
    connection.set_error_handler(lambda *args: None)  # a window gone at the end is no error here
    return connection


def find_window(connection, pid, wait=5.0, width=0, any_pid_after=None, keep_looking=lambda: True):
    """The top-level window whose _NET_WM_PID is pid, at least width wide: a child of the root
    window, or of the frame that a window manager put around it (one in the manager's
    _NET_CLIENT_LIST). After any_pid_after seconds, one that names any program will do."""
    pid_atom, root = connection.intern_atom("_NET_WM_PID"), connection.screen().root
    start = time.monotonic()
    while time.monotonic() < start + wait and keep_looking():
        try:
            managed = root.get_full_property(connection.intern_atom("_NET_CLIENT_LIST"), X.AnyPropertyType)
            managed = [connection.create_resource_object("window", w) for w in managed.value] if managed else []
            children = root.query_tree().children
        except error.ConnectionClosedError:
            return None
        any_pid = any_pid_after is not None and time.monotonic() > start + any_pid_after
        for window in children + managed:
            try:
                found = window.get_full_property(pid_atom, X.AnyPropertyType)
                if found and (found.value[0] == pid or any_pid) and window.get_geometry().width >= width:
                    return window
            except error.XError:
                continue
        time.sleep(0.05)
    return None


def send_protocol(connection, window, protocol, timestamp):
    window.send_event(event.ClientMessage(
        window=window, client_type=connection.intern_atom("WM_PROTOCOLS"),
        data=(32, [connection.intern_atom(protocol), timestamp, window.id, 0, 0])), event_mask=0)
    connection.flush()


def ping_until_gone(connection, pid, pings):
    """Pings the window every 100 ms until it goes away, writing each answer's delay in ms, or
    "none" for a ping unanswered in 2 s."""
    window = find_window(connection, pid)
    root, ping_atom, serial = connection.screen().root, connection.intern_atom("_NET_WM_PING"), 0
    root.change_attributes(event_mask=X.SubstructureNotifyMask)
    while window:
        serial += 1
        sent, answered = time.monotonic(), None
        try:
            send_protocol(connection, window, "_NET_WM_PING", serial)
            while answered is None and time.monotonic() - sent < 2:
                while connection.pending_events():
                    reply = connection.next_event()
                    if (reply.type == X.ClientMessage and reply.window.id == root.id
                            and reply.data[1][0] == ping_atom and reply.data[1][1] == serial):
                        answered = time.monotonic() - sent
                time.sleep(0.001)
            window.get_geometry()
        except (error.XError, error.ConnectionClosedError):
            return  # the window is gone: the show has ended
        pings.write(f"{answered * 1000:.1f}\n" if answered is not None else "none\n")
        pings.flush()
        time.sleep(max(0, 0.1 - (time.monotonic() - sent)))


def names(connection, window, icon_file):
    """What a dock shows of the window: its WM_NAME, _NET_WM_NAME, WM_CLASS (instance and class)
    and the size of its first _NET_WM_ICON, which goes to the icon file (PPM, on black)."""
    def text(name, kind):
        found = window.get_full_property(connection.intern_atom(name), kind)
        value = found.value if found else b""
        return value.decode() if isinstance(value, bytes) else value
    lines = [f"WM_NAME {text('WM_NAME', X.AnyPropertyType)}",
             f"_NET_WM_NAME {text('_NET_WM_NAME', connection.intern_atom('UTF8_STRING'))}",
             "WM_CLASS " + " ".join(text("WM_CLASS", X.AnyPropertyType).split("\0")[:2])]
    icon = window.get_full_property(connection.intern_atom("_NET_WM_ICON"), X.AnyPropertyType)
    if not icon or len(icon.value) < 2:
        return lines + ["_NET_WM_ICON none"]
    width, height = icon.value[0], icon.value[1]
    rgb = bytearray()
    for argb in icon.value[2:2 + width * height]:
        rgb += bytes((argb >> shift & 255) * (argb >> 24 & 255) // 255 for shift in (16, 8, 0))
    Image.frombytes("RGB", (width, height), bytes(rgb)).save(icon_file, "PPM")
    return lines + [f"_NET_WM_ICON {width}x{height}"]


def start_xvfb(*arguments):
    """An Xvfb on a free display; returns (process, ":N")."""
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", *arguments],
                              pass_fds=[write], stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(write)
    number = b""
    while not number.endswith(b"\n") and (chunk := os.read(read, 16)):
        number += chunk
    os.close(read)
    return server, ":" + number.decode().strip()


class Session:
    """What every desktop offers the runs, over X where the show is an X client; a desktop changes
    what it does otherwise."""
    no_shots = ""  # why this desktop takes no shots, if it takes none
    xauthority = None
    anchors_shots = False  # whether it writes when the music started, as the probe does

    def command(self, program):
        return [str(program)]

    def __init__(self, **options):
        self.options = options

    def __enter__(self):
        return self

    def __exit__(self, *error):
        pass

    def x_env(self):
        return {"DISPLAY": self.display, "XAUTHORITY": self.xauthority}

    def launched(self, run, pid):
        self.to_write, self.pinger, self.window = [], None, None
        self.connection = connect(self.display, self.xauthority) if self.display else None

    def find(self, pid):
        return find_window(self.connection, pid)

    def before_shot(self, pid):
        """Called before the first shot is due: on a loaded host the search takes over half a
        second."""
        if self.connection and not self.window:
            self.window = self.find(pid)

    def x_shot(self, run, moment, window=None, origin=(0, 0)):
        """What the window (None: the whole screen) shows, at most 1024 x 768 from its corner (or
        from origin). The pixels are taken at once, and written to a PNG at the end of the run."""
        window = window or self.connection.screen().root
        geometry = window.get_geometry()
        size = (min(geometry.width - origin[0], 1024), min(geometry.height - origin[1], 768))
        pixels = window.get_image(*origin, *size, X.ZPixmap, 0xFFFFFFFF).data
        self.to_write.append(lambda: Image.frombytes("RGB", size, pixels, "raw", "BGRX").save(run.shot(moment)))

    def ping(self, run, pid):
        pings = open(run / "pings.txt", "w")
        self.pinger = threading.Thread(target=ping_until_gone, args=(connect(self.display, self.xauthority), pid, pings))
        self.pinger.start()

    def close(self, run, pid):
        """Asks the window to close as its close button does; returns when the X server took it
        (a round trip: the server may drop what a client sent just before it hung up)."""
        window = self.find(pid)
        if not window:
            return None
        send_protocol(self.connection, window, "WM_DELETE_WINDOW", X.CurrentTime)
        self.connection.sync()
        return time.time()

    def names(self, run, pid):
        window = self.find(pid)
        lines = names(self.connection, window, run / "icon.ppm") if window else ["no window"]
        (run / "names.txt").write_text("\n".join(lines) + "\n")

    def finished(self, run):
        if self.pinger:
            self.pinger.join(timeout=10)
        for write in self.to_write:
            write()
        try:
            if self.connection:
                self.connection.close()
        except (error.ConnectionClosedError, OSError):  # the X server has gone
            pass


class Xvfb(Session):
    """A bare X server of the show's size, as under xvfb-run."""

    screen = "1024x768x24"

    def __enter__(self):
        self.server, self.display = start_xvfb("-screen", "0", self.screen)
        return self

    def __exit__(self, *error):
        if self.server.poll() is None:
            os.killpg(self.server.pid, signal.SIGTERM)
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
