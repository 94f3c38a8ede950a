#!/usr/bin/env bash
# Runs the real show on the sample media under Xvfb, watched from outside by the probe library
# (build/tests/libshow_probe.so, loaded with LD_PRELOAD), and prints its figures run by run
# against the targets.
# usage: scripts/measure-show.sh [RUNS] [--busy] [--silent] [--server OUTPUT [--latency MS]]
#                               [--session wayland|xwayland|mutter|mutter-xwayland|kwin|kwin-xwayland]
#        scripts/measure-show.sh --capture
#        scripts/measure-show.sh --web [RUNS] [--engine chromium|firefox|webkit]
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
if [ "${1:-}" = --web ]; then
  shift
  runs=1 web_engine=chromium
  while [ $# -gt 0 ]; do
    case $1 in
      --engine) web_engine=$2 && shift ;;
      *) runs=$1 ;;
    esac
    shift
  done
  export web_engine
  out=$(mktemp -d) media=$(realpath media) audio_check=$(realpath "${BUILD:-build}/tests/audio_check")
  source tests/e2e_lib.sh
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  python3 -m http.server "$port" --bind 127.0.0.1 --directory "$out" >/dev/null 2>&1 &
  server=$!
  trap 'kill $server; rm -rf "$out"' EXIT
  gzipped() { cat "$@" | gzip -9 | wc -c; }
  program=$(($(gzipped build-web/show.js) + $(gzipped build-web/show.wasm)))
  download=$(gzipped build-web/show.js build-web/show.wasm build-web/page.js build-web/index.html)
  printf "show.js + show.wasm, gzipped each: %.1f KiB (target 100): %s; download besides the media (with page.js and index.html, gzipped together): %.1f KiB\n" \
    "$(echo "$program / 1024" | bc -l)" "$([ "$program" -le 102400 ] && echo met || echo MISSED)" "$(echo "$download / 1024" | bc -l)"
  echo "engine: $web_engine"
  for run in $(seq "$runs"); do
    name=web-$run
    prepare "$name"
    cp build-web/show.js build-web/show.wasm build-web/*.html build-web/page.js build-web/icon.png "$out/$name/"
    "$audio_check" clicks "$out/$name/brimvale.mp3"
    start_sound_server
    record "$name" web_run "$name" "http://127.0.0.1:$port/$name/"
    stop_sound_server
    if [ ! -s "$out/$name/probe.txt" ]; then
      echo "run $run: the page left no report: $(tail -1 "$out/$name/stderr.txt")"
      exit 1
    fi
    get() { awk -v key="$1" '$1 == key { print $2 }' "$out/$name/probe.txt"; }
    printf "run %d: status %s after %s s; first frame %s ms after the click; picture passes p50 %s p99 %s max %s ms;" \
      "$run" "$(get status)" "$(get seconds)" "$(get first_frame_ms)" "$(get picture_p50_ms)" "$(get picture_p99_ms)" "$(get picture_max_ms)"
    heap=$(get js_heap_kib)
    heap=${heap:-not told}
    [ "$heap" = "not told" ] || heap="$heap KiB"
    printf " effect passes p50 %s p99 %s max %s ms, %s frames missed of %s; audio context %s; JS heap %s\n" \
      "$(get effect_p50_ms)" "$(get effect_p99_ms)" "$(get effect_max_ms)" "$(get effect_frames_missed)" \
      "$(($(get effect_passes) + $(get effect_frames_missed)))" "$(get audio_context)" "$heap"
    sync_figures "$name"
    cat "$out/$name/probe.txt" "$out/$name/sync.txt" >> "$out/all.txt"
  done
  echo "over $runs run(s):"
  awk '$1 == "first_frame_ms" && $2 > first { first = $2 }
    $1 ~ /_max_ms$/ && $2 > longest { longest = $2 }
    $1 == "effect_frames_missed" { missed += $2 }
    $1 == "changes" { for (i = 2; i <= NF; i++) { if (!n++ || $i < low) low = $i; if ($i > high) high = $i } }
    END {
      printf "  worst first frame after the click %.1f ms (target 100): %s\n", first, (first <= 100 ? "met" : "MISSED")
      printf "  longest pass %.1f ms (target 8): %s; effect frames missed %d\n", longest, (longest <= 8 ? "met" : "MISSED"), missed
      printf "  picture changes %+.1f to %+.1f ms after their clicks (target -20 to +30): %s\n", low, high, (low >= -20 && high <= 30 ? "met" : "MISSED")
    }' "$out/all.txt"
  exit 0
fi
# The runs themselves are the end-to-end harness's (tests/e2e), with the probe.
exec /usr/bin/python3 tests/e2e/measure.py "$@"
