#!/usr/bin/env bash
# Runs the real show on the sample media under Xvfb, watched from outside by the probe library
# (build/tests/libshow_probe.so, loaded with LD_PRELOAD), and prints its figures run by run
# against the targets.
# usage: scripts/measure-show.sh [RUNS] [--busy] [--silent] [--server OUTPUT [--latency MS]]
#                               [--session wayland|xwayland|mutter|mutter-xwayland|kwin|kwin-xwayland]
#        scripts/measure-show.sh --capture
#        scripts/measure-show.sh --web [RUNS] [--engine chromium|firefox|webkit]
#        scripts/measure-show.sh --windows [RUNS]
#   --busy     another process keeps a core busy meanwhile
#   --silent   the show finds no sound output and keeps time silently (else SDL's dummy driver)
#   --server   plays on a private PipeWire server a track of clicks where the pictures change, and
#              records the server's null sink: prints when the sound started against the first
#              frame, and each picture change and the end against its click. OUTPUT "default"
#              is the show's own choice (the server, through libpulse); "pulseaudio" and
#              "pipewire" are SDL's outputs, the fallback
#   --latency  the show's stream asks the server for MS of latency (PULSE_LATENCY_MSEC)
#   --session  runs the show in a headless sway (wayland, xwayland), mutter or KWin instead of
#              Xvfb: as a native Wayland client with no X server, or as an X client of the
#              compositor's Xwayland
#   --capture  times show-capture instead, at 30 and 60 fps into each kind of file, and prints
#              its speed as a multiple of real time (target: 2 or more lossless at 60 fps) and
#              the file's size
#   --web      plays the web show (build-web/, from scripts/web.sh --build-only) in Debian's chromium
#              (or the engine given: Firefox ESR, or WebKitGTK's MiniBrowser under an Xvfb of its
#              own; tests/web_page.js) on a private PipeWire server, with the click track, recording its null sink, and
#              prints its download, the time from the click to the first frame, pass times in each
#              stretch, frames missed in the effect, the JS heap, and each picture change and the
#              end against its click as heard, against their targets
#   --windows  plays the Windows program (build-windows/, from scripts/windows.sh) under Wine in
#              Xvfb, on a private PipeWire server with the click track, and prints the zip's size,
#              when the first frame came, the passes in each stretch (timed from inside the
#              program) and each picture change against its click as heard
set -uo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = --capture ]; then
  capture=$(realpath "${BUILD:-build}/show-capture") folder=$(mktemp -d)
  cd media
  for fps in 60 30; do
    for file in show.mkv show.ffv1.mkv show.mp4; do
      start=$(date +%s.%N)
      "$capture" "$folder/$file" --fps "$fps" 2>/dev/null || echo "show-capture failed"
      seconds=$(echo "$(date +%s.%N) - $start" | bc -l)
      printf "%d fps, %-13s %5.1f s, %.1fx real time, %6.1f MiB\n" "$fps" "$file:" "$seconds" \
        "$(echo "640000 / 44100 / $seconds" | bc -l)" "$(echo "$(stat -c %s "$folder/$file") / 1048576" | bc -l)"
      rm -f "$folder/$file"
    done
  done
  rmdir "$folder"
  exit 0
fi
# The runs themselves are the end-to-end harness's (tests/e2e), with the probe.
exec /usr/bin/python3 tests/e2e/measure.py "$@"
