"""Headless Wayland compositors (software rendering, no GPU), with no X server or with their
Xwayland: sway with one 1024x768 output; GNOME's mutter with a 1280x1024 monitor, its screen cast
and keyboard (mutter_desktop.py); KDE's KWin with a 1280x1024 output and Breeze's title bars
(kwin_desktop.py). Each runs as nobody, as it runs as its user, in a runtime folder of its own."""
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time

from desktops.x11 import Session, environ
from show_run import TESTS

AS_NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def wait_for(condition, seconds=5):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = condition()
        if found:
            return found
        time.sleep(0.05)
    return None


class Compositor(Session):
    """What the compositors share: their runtime folder, losing them, and stopping them."""
    socket = "wayland-0"

    def __init__(self, xwayland=False, **options):
        super().__init__(**options)
        self.xwayland = xwayland
        self.name = self.desktop + ("-xwayland" if xwayland else "")
        self.display = self.group = self.compositor = None
        self.show_settings = {}

    def __enter__(self):
        self.runtime = tempfile.mkdtemp()
        shutil.chown(self.runtime, "nobody")
        os.chmod(self.runtime, 0o700)
        self.start()
        return self

    def bare_env(self, **more):
        return dict(PATH=os.environ["PATH"], HOME=self.runtime, XDG_RUNTIME_DIR=self.runtime, **more)

    def show_env(self):
        return dict(self.x_env(), XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.socket, **self.show_settings)

    def lose(self, how, pid):
        if how == "FAULT":  # a library may crash on the connection the compositor has just ended
            os.kill(pid, signal.SIGSTOP)
            os.kill(self.compositor, signal.SIGKILL)
            time.sleep(0.1)
            os.kill(pid, signal.SIGSEGV)
            os.kill(pid, signal.SIGCONT)
        else:
            os.kill(self.compositor, signal.SIGKILL if how == "NODISPLAY" else signal.SIGTERM)

    def __exit__(self, *error):
        for pid in [self.compositor] if self.compositor else []:
            try:
                os.kill(pid, signal.SIGTERM)
                wait_for(lambda: not os.path.exists(f"/proc/{pid}") or open(f"/proc/{pid}/stat").read().split()[2] == "Z", 2)
                os.kill(pid, signal.SIGKILL)
            except (ProcessLookupError, FileNotFoundError):  # it went meanwhile
                pass
        if self.group:
            try:
                os.killpg(self.group.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.group.wait()
        shutil.rmtree(self.runtime, ignore_errors=True)


class Sway(Compositor):
    desktop = "sway"
    socket = "wayland-1"

    def start(self):
        with open(f"{self.runtime}/sway.conf", "w") as config:
            config.write("output HEADLESS-1 mode 1024x768 position 0 0\ndefault_border none\n"
                         f"xwayland {'enable' if self.xwayland else 'disable'}\n")
        env = self.bare_env(WLR_BACKENDS="headless", WLR_RENDERER="pixman", WLR_LIBINPUT_NO_DEVICES="1")
        if self.options.get("preload"):
            env["LD_PRELOAD"] = str(self.options["preload"])
        self.group = subprocess.Popen([*AS_NOBODY, "sway", "-c", f"{self.runtime}/sway.conf"], env=env,
                                      stdout=open(f"{self.runtime}/sway.log", "w"), stderr=subprocess.STDOUT,
                                      start_new_session=True)
        self.compositor = self.group.pid
        wait_for(lambda: os.path.exists(f"{self.runtime}/wayland-1"))
        self.swaysock = (glob.glob(f"{self.runtime}/sway-ipc.*.sock") or [""])[0]
        if self.xwayland:
            # Xwayland lets in sway's user only: it lets in this one too.
            self.swaymsg("exec", f"xhost +si:localuser:root >/dev/null && echo $DISPLAY > {self.runtime}/display")
            self.display = wait_for(lambda: open(f"{self.runtime}/display").read().strip()
                                    if os.path.exists(f"{self.runtime}/display") else None)

    def swaymsg(self, *arguments):
        return subprocess.run(["swaymsg", *arguments], env=dict(os.environ, SWAYSOCK=self.swaysock),
                              capture_output=True, text=True)

    def shot(self, run, moment, pid):
        subprocess.run(["grim", str(run.shot(moment))], env=environ(dict(self.show_env(), DISPLAY=None)))

    def close(self, run, pid):
        self.swaymsg(f"[pid={pid}] kill")

    def names(self, run, pid):
        """A native window's name and app id, from sway's tree."""
        if self.display:
            return Session.names(self, run, pid)

        def find(node):
            if node.get("pid") == pid:
                return node
            return next(filter(None, map(find, node.get("nodes", []) + node.get("floating_nodes", []))), None)
        window = wait_for(lambda: find(json.loads(self.swaymsg("-t", "get_tree").stdout or "{}")))
        (run / "names.txt").write_text(f"name {window.get('name')}\napp_id {window.get('app_id')}\n" if window else "")


class Mutter(Compositor):
    """mutter in a D-Bus session of its own with PipeWire, for its screen cast."""
    desktop = "mutter"

    def start(self):
        # mutter starts no Xwayland where another user made this folder (mutter run first, as
        # nobody, on a machine without systemd-tmpfiles): it is made as the system makes it.
        os.makedirs("/tmp/.X11-unix", exist_ok=True)
        os.chmod("/tmp/.X11-unix", 0o1777)
        x11 = [] if self.xwayland else ["--no-x11"]
        script = ('echo "$DBUS_SESSION_BUS_ADDRESS" > "$0/bus"; pipewire & wireplumber & '
                  'exec mutter --headless --wayland "$@" --virtual-monitor 1280x1024')
        # Its log tells which key bindings it ran (closing).
        self.group = subprocess.Popen([*AS_NOBODY, "dbus-run-session", "--", "sh", "-c", script, self.runtime, *x11],
                                      env=self.bare_env(MUTTER_DEBUG="keybindings"), start_new_session=True,
                                      stdout=open(f"{self.runtime}/mutter.log", "w"), stderr=subprocess.STDOUT)
        self.compositor = wait_for(lambda: os.path.exists(f"{self.runtime}/wayland-0") and self.child("mutter"))
        if self.xwayland:
            # mutter takes the X display's lock itself, also where it starts Xwayland on demand.
            def display():
                for lock in sorted(glob.glob("/tmp/.X*-lock")):
                    if open(lock).read().strip() == str(self.compositor) and glob.glob(f"{self.runtime}/.mutter-Xwaylandauth.*"):
                        return ":" + re.search(r"X(\d+)-lock", lock).group(1)
            self.display = wait_for(display)
            self.xauthority = glob.glob(f"{self.runtime}/.mutter-Xwaylandauth.*")[0]
        else:
            # mutter tells no one a window's names: a native client's come from what it sent.
            self.show_settings["WAYLAND_DEBUG"] = "1"
        self.helper = None
        # While a screen cast runs, mutter hangs at SIGTERM: runs that end it go without.
        if self.options.get("no_screen_cast"):
            return
        env = dict(PATH=os.environ["PATH"], XDG_RUNTIME_DIR=self.runtime,
                   DBUS_SESSION_BUS_ADDRESS=open(f"{self.runtime}/bus").read().strip())
        self.helper = subprocess.Popen([*AS_NOBODY, str(TESTS / "mutter_desktop.py")], env=env, text=True,
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=open(f"{self.runtime}/mutter.log", "a"))
        if self.ask(None, 5) != "ready":
            self.no_shots = "mutter's screen cast did not start within 5 s"

    def child(self, command):
        found = subprocess.run(["pgrep", "-x", "-P", str(self.group.pid), command], capture_output=True, text=True)
        return int(found.stdout.split()[0]) if found.stdout.strip() else None

    def ask(self, request, seconds=10):
        """Sends mutter_desktop.py a request and returns its answer (none in time: "")."""
        answer = []
        if request:
            self.helper.stdin.write(request + "\n")
            self.helper.stdin.flush()
        reader = threading.Thread(target=lambda: answer.append(self.helper.stdout.readline().strip()), daemon=True)
        reader.start()
        reader.join(seconds)
        return answer[0] if answer else ""

    def shot(self, run, moment, pid):
        if self.display:
            return self.x_shot(run, moment, self.window)
        if self.no_shots or not self.helper:
            (run / "shots_not_taken").write_text(self.no_shots or "no screen cast")
            return ""
        shot = run.shot(moment)
        shot.touch()  # for the helper, which runs as nobody
        os.chmod(shot, 0o666)
        answer = self.ask(f"shot {shot}")
        if not shot.stat().st_size:  # no frame came
            shot.unlink()
        return answer

    def close(self, run, pid):
        """Alt+F4 through the remote desktop. On a loaded host mutter 48 at times loses a remote
        desktop's keys before it handles them: its log then has no close binding at all, and no
        window is asked to close, which is not the show's fault."""
        answer = self.ask("close") if self.helper and not self.no_shots else ""
        if answer:
            def closes():
                closed = wait_for(lambda: "Running handler for close" in open(f"{self.runtime}/mutter.log", errors="replace").read(), 1)
                if not closed and os.path.exists(f"/proc/{pid}"):
                    (run / "close_not_sent").write_text("mutter ran no close binding within 1 s of the keys")
            threading.Thread(target=closes, daemon=True).start()
            return float(answer)
        # The remote desktop session does not always start on a loaded host: an X window is then
        # asked as a window manager asks it, and a native one cannot be.
        if self.display:
            return Session.close(self, run, pid)
        (run / "close_not_sent").write_text(self.no_shots or "the remote desktop of mutter did not answer")

    def names(self, run, pid):
        if self.display:
            return Session.names(self, run, pid)
        sent = re.findall(r'xdg_toplevel[@#]\d+\.set_(title|app_id)\("(.*)"\)$', run.text("stderr.txt"), re.M)
        (run / "names.txt").write_text("".join(f"{'name' if k == 'title' else k} {v}\n" for k, v in sent))

    def finished(self, run):
        """The helper ends its screen cast at the end of its input; one that takes over 10 s to
        (mutter's D-Bus on a loaded host) is ended."""
        if self.helper:
            self.helper.stdin.close()
            try:
                self.helper.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.helper.kill()
                self.helper.wait()
        super().finished(run)


class KWin(Compositor):
    """KWin in a D-Bus session of its own, with the Breeze title bars of Plasma."""
    desktop = "kwin"

    def start(self):
        # A copy, as a container may refuse the file capability that kwin_wayland carries.
        shutil.copy("/usr/bin/kwin_wayland", f"{self.runtime}/kwin_wayland")
        shutil.chown(f"{self.runtime}/kwin_wayland", "nobody")
        extra = []
        if self.xwayland:
            # Xwayland lets in KWin's user only: it lets in this one too.
            with open(f"{self.runtime}/ready.sh", "w") as ready:
                ready.write('xhost +si:localuser:root >/dev/null && echo "$DISPLAY" > "$XDG_RUNTIME_DIR/display"\n')
            extra = ["--xwayland", f"sh {self.runtime}/ready.sh"]
        # KWin's Xwayland puts its socket there, where a desktop's boot has made it.
        os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
        script = 'echo "$DBUS_SESSION_BUS_ADDRESS" > "$0/bus"; exec "$0/kwin_wayland" --virtual --width 1280 --height 1024 "$@"'
        # Its scripts' messages (kwin_desktop.py names) go to its log.
        self.group = subprocess.Popen(
            [*AS_NOBODY, "dbus-run-session", "--", "sh", "-c", script, self.runtime, *extra],
            env=self.bare_env(QT_LOGGING_RULES="kwin_scripting.debug=true"),
            stdout=open(f"{self.runtime}/kwin.log", "w"), stderr=subprocess.STDOUT, start_new_session=True)

        def started():
            # The oldest: as KWin starts a helper, a forked copy of it shares its command line a moment.
            found = subprocess.run(["pgrep", "-o", "-f", "-x", f"{self.runtime}/kwin_wayland .*"], capture_output=True, text=True)
            ready = os.path.exists(f"{self.runtime}/wayland-0") and (not self.xwayland or os.path.exists(f"{self.runtime}/display"))
            return int(found.stdout.split()[0]) if found.stdout.strip() and ready else None
        self.compositor = wait_for(started)
        if self.xwayland:
            self.display = wait_for(lambda: open(f"{self.runtime}/display").read().strip())
        else:
            # A native window's answers to KWin's pings are read from its protocol log.
            self.show_settings["WAYLAND_DEBUG"] = "1"
        self.no_shots = self.ask("ready")
        # KWin 5.27 went down once on a shot of a native window (its D-Bus session gone by the
        # next shot, and the show lost its display): X clients are read from Xwayland.
        if not self.xwayland and not self.no_shots:
            self.no_shots = "KWin 5's screenshot of a native window can bring KWin down"

    def ask(self, *arguments):
        env = dict(PATH=os.environ["PATH"], XDG_RUNTIME_DIR=self.runtime,
                   DBUS_SESSION_BUS_ADDRESS=open(f"{self.runtime}/bus").read().strip())
        return subprocess.run([*AS_NOBODY, "/usr/bin/python3", str(TESTS / "kwin_desktop.py"), *arguments],
                              env=env, capture_output=True, text=True).stdout.strip()

    def shot(self, run, moment, pid):
        if self.display:
            return self.x_shot(run, moment, self.window)
        (run / "shots_not_taken").write_text(self.no_shots)

    def close(self, run, pid):
        sent = self.ask("close", str(pid))
        return float(sent) if sent else None

    def names(self, run, pid):
        if self.display:
            return Session.names(self, run, pid)
        (run / "names.txt").write_text(self.ask("names", str(pid)) + "\n")
