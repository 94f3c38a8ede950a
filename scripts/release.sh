#!/usr/bin/env bash
# Makes the show's four forms in dist/: the Debian package, the Windows zip, the web show as a zip
# of static files for any web server, and a video to share (1920 x 1080 at 60 fps, H.264 and AAC,
# the show's frames in the middle with black beside). Each form's own script installs what it
# needs.
set -euo pipefail
cd "$(dirname "$0")/.."
rm -rf dist && mkdir dist
scripts/package.sh
cp build/brimvale-show_*.deb dist/
scripts/windows.sh
cp build-windows/brimvale-show-windows.zip dist/
scripts/web.sh --build-only
# The site without the build's own folder, in a folder of its own name.
mkdir dist/brimvale-show-web
cp -r build-web/. dist/brimvale-show-web/
rm -rf dist/brimvale-show-web/cmake
(cd dist && cmake -E tar cf brimvale-show-web.zip --format=zip brimvale-show-web && rm -r brimvale-show-web)
(cd media && ../build/show-capture ../dist/brimvale-show-1080p.mp4 --size 1920x1080)
ls -l dist
