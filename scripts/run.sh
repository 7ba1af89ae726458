#!/usr/bin/env bash
# Starts the program. Without a display it runs inside the test desktop, saves a screenshot of
# the main window to build/run-screenshot.png and keeps running until interrupted.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/parvelin

if [ "${1:-}" != "--in-desktop" ]; then
  if [ -n "${DISPLAY:-}" ]; then exec "$bin"; fi
  exec scripts/test-desktop.sh "$0" --in-desktop
fi

"$bin" &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null' INT TERM
window=""
for _ in $(seq 100); do
  window=$(xwininfo -root -tree 2>/dev/null | awk '/"Tolmar Parvelin": \(/ {print $1; exit}')
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || { wait "$pid"; exit $?; }
  sleep 0.1
done
if [ -z "$window" ]; then
  echo "run: the main window did not appear" >&2
else
  sleep 2  # let the page paint
  import -window "$window" build/run-screenshot.png
  echo "Tolmar Parvelin is running in a virtual desktop (DISPLAY=$DISPLAY)."
  echo "Screenshot of the main window: build/run-screenshot.png"
fi
echo "Press Ctrl+C to stop."
wait "$pid"
