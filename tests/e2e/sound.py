"""A private PipeWire server, as a desktop runs it (with its PulseAudio service and WirePlumber), in
a D-Bus session and a runtime folder of its own, playing to a null sink whose monitor records what
was played."""
import os
import shutil
import signal
import subprocess
import tempfile
import time


class SoundServer:
    """Without a session manager, the server takes connections but links no stream, as a desktop's
    does when its session manager has failed."""

    def __init__(self, session_manager=True):
        self.session_manager = session_manager
        self.runtime = tempfile.mkdtemp()
        self.ready = False

    def env(self):
        return {"XDG_RUNTIME_DIR": self.runtime}

    def pactl(self, *arguments):
        return subprocess.run(["pactl", *arguments], env=dict(os.environ, **self.env()),
                              capture_output=True, text=True)

    def __enter__(self):
        manager = "wireplumber &" if self.session_manager else ""
        # WirePlumber keeps the default sink and stream volumes in XDG_STATE_HOME: the runs' own.
        # WirePlumber and pipewire-pulse give up if PipeWire is not listening yet.
        script = ('pipewire & while [ ! -S "$XDG_RUNTIME_DIR/pipewire-0" ]; do sleep 0.05; done; '
                  f'pipewire-pulse & {manager} wait')
        env = dict(os.environ, XDG_STATE_HOME=self.runtime + "/state", **self.env())
        self.server = subprocess.Popen(["dbus-run-session", "--", "sh", "-c", script], env=env,
                                       stdout=open(self.runtime + "/server.log", "w"),
                                       stderr=subprocess.STDOUT, start_new_session=True)
        for _ in range(100):
            if self.pactl("info").returncode == 0:
                break
            time.sleep(0.1)
        self.pactl("load-module", "module-null-sink", "sink_name=show_sink")
        if not self.session_manager:
            self.ready = True
            return self
        # The default sink can be set only once WirePlumber is up, which can take a moment longer.
        for _ in range(100):
            self.pactl("set-default-sink", "show_sink")
            if self.pactl("get-default-sink").stdout.strip() == "show_sink":
                self.ready = True
                break
            time.sleep(0.1)
        return self

    def kill(self):
        try:
            os.killpg(self.server.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.server.wait()

    def __exit__(self, *error):
        self.kill()
        shutil.rmtree(self.runtime, ignore_errors=True)

    def record(self, run, audio_check):
        """Records what the null sink plays to "recorded.raw" in the run's folder, with the arrival
        times beside it, until stopped; then "onsets.txt" (audio_check onsets)."""
        return Recorder(self, run, audio_check)


def served(audio_check, start):
    """start(clicks, server) on a fresh server, where clicks(run folder) puts the click track in
    the run's folder and records what the server plays there until the run has ended."""
    recorders = []
    with SoundServer() as server:
        def clicks(run):
            subprocess.run([audio_check, "clicks", str(run / "brimvale.mp3")], check=True)
            (run / "server_status").write_text("0\n" if server.ready else "1\n")
            recorders.append(server.record(run, audio_check))
        try:
            return start(clicks, server)
        finally:
            for recorder in recorders:
                recorder.__exit__()


class Recorder:
    def __init__(self, server, run, audio_check):
        self.run, self.audio_check = run, audio_check
        env = dict(os.environ, **server.env())
        self.parec = subprocess.Popen(
            ["parec", "-d", "show_sink.monitor", "--format=s16le", "--rate=44100", "--channels=2",
             "--latency-msec=5", "--raw"], env=env, stdout=subprocess.PIPE,
            stderr=open(run / "recorder.txt", "w"))
        self.writer = subprocess.Popen([audio_check, "record", str(run / "recorded.raw")],
                                       stdin=self.parec.stdout)
        self.parec.stdout.close()
        # parec can take a while to start on a busy host: the show starts once sound comes in.
        for _ in range(100):
            if (run / "recorded.raw").exists() and (run / "recorded.raw").stat().st_size:
                break
            time.sleep(0.05)

    def __enter__(self):
        return self

    def __exit__(self, *error):
        time.sleep(0.3)
        self.parec.terminate()
        self.writer.wait()
        with open(self.run / "onsets.txt", "w") as onsets:
            subprocess.run([self.audio_check, "onsets", str(self.run / "recorded.raw")], stdout=onsets)
