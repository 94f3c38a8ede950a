#!/usr/bin/python3
"""What a KDE desktop does to a window, through a headless KWin's own D-Bus services.

kwin_desktop.py ready      waits until KWin takes requests (up to 5 s)
kwin_desktop.py names PID  prints what KDE's task manager takes from the window of process PID:
                           its caption ("name") and the desktop entry KWin matched it to ("app_id")
kwin_desktop.py close PID  asks the window of process PID to close, as its close button does, by a
                           KWin script; prints the time (seconds since the epoch) it was asked
"""
import os
import sys
import time

from gi.repository import Gio, GLib

BUS = Gio.bus_get_sync(Gio.BusType.SESSION)


def call(path, interface, method, args, reply):
    return BUS.call_sync("org.kde.KWin", path, interface, method, args, GLib.VariantType(reply),
                         Gio.DBusCallFlags.NONE, 10000, None).unpack()


def ready():
    """Waits for KWin's effects; says so where KWin could take no screenshots, as it composites
    without OpenGL (KWin 6 with no GPU)."""
    for _ in range(100):
        try:
            if not call("/Effects", "org.kde.kwin.Effects", "isEffectSupported",
                        GLib.Variant("(s)", ("screenshot",)), "(b)")[0]:
                print("KWin takes no screenshots here: it composites without OpenGL")
            return
        except GLib.Error:
            time.sleep(0.05)


def names(pid):
    """Printed by a KWin script into KWin's log (start_kwin turns its messages on)."""
    log = os.path.join(os.environ["XDG_RUNTIME_DIR"], "kwin.log")
    marker = "window-names-%d " % pid
    run_script("names-%d" % pid, 'print("%sname " + window.caption); '
               'print("%sapp_id " + window.desktopFileName);' % (marker, marker), pid)
    for _ in range(100):
        with open(log, errors="replace") as text:
            found = [line.split(marker, 1)[1] for line in text if marker in line]
        if len(found) == 2:
            print("".join(found), end="")
            return
        time.sleep(0.05)


def run_script(name, action, pid):
    """Runs action on each window of process pid, in a KWin script."""
    with open(os.path.join(os.environ["XDG_RUNTIME_DIR"], name + ".js"), "w") as script:
        script.write("const windows = workspace.windowList ? workspace.windowList() : "
                     "workspace.clientList();\n"
                     "for (const window of windows) if (window.pid == %d) { %s }\n" % (pid, action))
    call("/Scripting", "org.kde.kwin.Scripting", "loadScript",
         GLib.Variant("(ss)", (script.name, name)), "(i)")
    # The script runs after start has returned: it stays loaded, and its file stays, for that.
    call("/Scripting", "org.kde.kwin.Scripting", "start", None, "()")


def close(pid):
    print("%.6f" % time.time(), flush=True)
    run_script("close-%d" % pid, "window.closeWindow();", pid)


if __name__ == "__main__":
    command = sys.argv[1:2]
    if command == ["ready"]:
        ready()
    elif command == ["names"]:
        names(int(sys.argv[2]))
    elif command == ["close"]:
        close(int(sys.argv[2]))
    else:
        sys.exit(__doc__)
