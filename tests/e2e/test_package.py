"""The Debian package that scripts/package.sh made of the build, and the installed tree: the
package's contents, dependencies and lintian's verdict, the desktop entry and metainfo, and the
show and the capture started by their installed launchers from another folder."""
import gzip
import os
import subprocess
import time

import judge
from desktops.x11 import Xvfb

SHARE = "/usr/share/brimvale-show/"
EXPECTED = ["/usr/bin/brimvale-show", "/usr/bin/brimvale-show-capture", "/usr/libexec/brimvale-show/show",
            "/usr/libexec/brimvale-show/show-capture", SHARE + "brimvale.mp3",
            *[SHARE + shows for _, _, _, shows in judge.timeline.STRETCHES if shows],
            "/usr/share/applications/org.brimvale.show.desktop", "/usr/share/icons/hicolor/256x256/apps/org.brimvale.show.png",
            "/usr/share/metainfo/org.brimvale.show.metainfo.xml", "/usr/share/man/man1/brimvale-show.1.gz",
            "/usr/share/man/man1/brimvale-show-capture.1.gz", "/usr/share/doc/brimvale-show/copyright",
            "/usr/share/doc/brimvale-show/changelog.gz"]


def ran(*command, **options):
    done = subprocess.run(command, capture_output=True, text=True, **options)
    return judge.Verdict(done.returncode == 0, (done.stdout + done.stderr).strip()[-2000:])


def test_package(build, out, check):
    debs = sorted(build.glob("brimvale-show_*.deb"))
    if not debs:
        check("scripts/package.sh made the package", judge.failed("no package in the build"))
        return
    deb, root = debs[0], out / "package-root"
    subprocess.run(["rm", "-rf", str(root)])
    subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True)
    contents = {"/" + str(p.relative_to(root)) for p in root.rglob("*") if p.is_file() or p.is_symlink()}
    missing = sorted(set(EXPECTED) - contents)
    check("it holds the commands, programs, media, desktop entry, icon, metainfo and manual pages",
          judge.Verdict(not missing, "missing: " + " ".join(missing) if missing else ""))
    entry = root / "usr/share/applications/org.brimvale.show.desktop"
    metainfo = root / "usr/share/metainfo/org.brimvale.show.metainfo.xml"
    check("the desktop entry is valid", ran("desktop-file-validate", str(entry)))
    check("the metainfo is valid", ran("appstreamcli", "validate", "--no-net", "--pedantic", str(metainfo)))
    check("the desktop entry names the window class the show sets",
          judge.Verdict("StartupWMClass=org.brimvale.show" in entry.read_text().splitlines(), ""))
    copyright = (root / "usr/share/doc/brimvale-show/copyright").read_text()
    check("MIT-licensed: the copyright file (Expat) and the metainfo",
          judge.Verdict("License: Expat" in copyright.splitlines() and "<project_license>MIT</project_license>" in metainfo.read_text(), ""))
    pages = list((root / "usr/share/man/man1").glob("*.1.gz"))
    check("the manual pages give the exit statuses",
          judge.Verdict(pages and all(".SH EXIT STATUS" in gzip.open(p, "rt").read() for p in pages), ""))
    field = lambda name: subprocess.run(["dpkg-deb", "-f", str(deb), name], capture_output=True, text=True).stdout.strip()  # noqa: E731
    depends = field("Depends")
    check("its dependencies come from the linked libraries",
          judge.Verdict(all(lib in depends for lib in ("libc6", "libsdl1.2", "libpulse0")), f"Depends: {depends}"))
    check("FFmpeg is recommended, for the capture, and libdecor's cairo plugin, for the title bar",
          judge.Verdict(field("Recommends") == "ffmpeg, libdecor-0-plugin-1-cairo", f"Recommends: {field('Recommends')}"))
    lintian = subprocess.run(["lintian", "--tag-display-limit", "0", str(deb)], capture_output=True, text=True)
    errors = [line for line in lintian.stdout.splitlines() if line.startswith("E:")]
    check("lintian finds no error", judge.Verdict(not errors, " | ".join(lintian.stdout.splitlines()[:20])))

    # Installed under a temporary prefix, started from another folder.
    prefix, elsewhere = out / "package-prefix", out / "package-elsewhere"
    elsewhere.mkdir(exist_ok=True)
    subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)], check=True, capture_output=True)
    with Xvfb() as session:
        start = time.time()
        env = dict(os.environ, SDL_AUDIODRIVER="dummy", **{k: v for k, v in session.show_env().items() if v})
        status = subprocess.run([str(prefix / "bin/brimvale-show")], cwd=elsewhere, env=env, capture_output=True, timeout=60)
        seconds = time.time() - start
    check("the installed launcher plays the show to its end from another folder",
          judge.Verdict(status.returncode == 1 and 14.3 <= seconds <= 17, f"exit status {status.returncode} after {seconds:.2f} s"))
    capture = subprocess.run([str(prefix / "bin/brimvale-show-capture"), "clip.mp4", "--fps", "5"], cwd=elsewhere, capture_output=True)
    check("the installed capture writes its video into the caller's folder",
          judge.Verdict((elsewhere / "clip.mp4").exists() and (elsewhere / "clip.mp4").stat().st_size > 0, f"status {capture.returncode}"))
