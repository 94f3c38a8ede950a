"""A browser engine playing the web show from a local web server: Chromium and Firefox ESR through
puppeteer-core, WebKitGTK through its WebDriver (web_page.js, one adapter an engine), with the
verbs of a desktop: run the show with shots, hashes of its frames, the page's layout."""
import functools
import http.server
import os
import shutil
import subprocess
import threading
import time

from desktops.x11 import start_xvfb
from show_run import TESTS, cpu_times, write_steal

SITE_FILES = ("*.js", "*.wasm", "*.html", "icon.png")


class Site:
    """A web server on 127.0.0.1 for the run folders under out, each a copy of the site."""

    def __init__(self, site, out):
        self.site, self.out = site, out

    def __enter__(self):
        handler = functools.partial(QuietHandler, directory=str(self.out))
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_port}"
        return self

    def __exit__(self, *error):
        self.server.shutdown()

    def add(self, run):
        """The site's files beside the media of the run folder; its address."""
        for pattern in SITE_FILES:
            for file in self.site.glob(pattern):
                shutil.copy(file, run.dir)
        return f"{self.url}/{run.name}/"


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_POST(self):
        """The page's own report at the end of a run, kept in the run's folder."""
        target = self.translate_path(self.path)
        if not target.endswith("/page_report.json"):
            self.send_error(404)
            return
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with open(target, "wb") as report:
            report.write(body)
        self.send_response(204)
        self.end_headers()


class Browser:
    """One engine; WebKit gets an X server of its own where there is none."""

    def __init__(self, engine, build):
        self.engine, self.build = engine, build

    def __enter__(self):
        self.xvfb = None
        self.env = dict(os.environ, TIMELINE_JS=str(self.build / "timeline" / "timeline.js"))
        if self.engine == "webkit" and not os.environ.get("DISPLAY"):
            self.xvfb, self.env["DISPLAY"] = start_xvfb("-screen", "0", "1280x1024x24")
        return self

    def __exit__(self, *error):
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait()

    def page(self, *arguments, sound=None, stdout=None, stderr=None):
        env = dict(self.env, **(sound.env() if sound else {}))
        return subprocess.run(["node", str(TESTS / "web_page.js"), "--engine", self.engine, *arguments],
                              env=env, stdout=stdout or subprocess.PIPE, stderr=stderr or subprocess.PIPE, text=True)

    def run(self, run, url, moments=(), sound=None):
        """Plays the show at url with shots at the moments after the click, as show_run.launch
        leaves a run: rc, seconds, stderr.txt (the browser's messages), and the page's probe.txt
        and message.txt."""
        before = cpu_times()
        with open(run / "stderr.txt", "w") as stderr:
            self.page("run", url, str(run.dir), *moments, sound=sound, stderr=stderr)
        probe = run.probe()
        (run / "rc").write_text(run.text("probe.txt").split("\n")[0].split()[-1] if probe else "none")
        (run / "seconds").write_text(f"{probe.get('seconds', 0)}\n")
        (run / "exited_at").write_text(f"{probe.get('end_wall', time.time())}\n")
        (run / "callbacks.txt").touch()  # the browser hands its sound over unseen
        write_steal(run, before)
        return run

    def hashes(self, url, *what):
        """The hashes of the frames (effect counters, or "picture" and files), one a line; None
        where the engine is not installed here, with the line that says so."""
        hashed = self.page("hash", url, *what)
        if hashed.returncode == 77:
            return None, hashed.stderr.strip().splitlines()[-1]
        return hashed.stdout.strip().splitlines(), hashed.stderr.strip()[-500:]
