#!/usr/bin/env bash
# Starts the program. Without a display it runs inside the test desktop, saves a screenshot of
# the main window next to the program (build/run-screenshot.png) and keeps running until
# interrupted. PARVELIN_BIN names another build of the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${PARVELIN_BIN:-build/parvelin}
screenshot=$(dirname "$bin")/run-screenshot.png

if [ "${1:-}" != "--in-desktop" ]; then
  if [ -n "${DISPLAY:-}" ]; then exec "$bin"; fi
  exec scripts/test-desktop.sh "$0" --in-desktop
fi

# The id of the main window, by its title and class: the tray's fallback icon window carries the
# same title. awk reads the whole listing: stopping early would end xwininfo with SIGPIPE; xwininfo
# also fails when a window goes away during the walk.
main_window() {
  { xwininfo -root -tree 2>/dev/null || true; } |
    awk '/"Tolmar Parvelin": \("parvelin" "Tolmar Parvelin"\)/ && id == "" {id = $1} END {print id}'
}

"$bin" &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null' INT TERM
window=""
for _ in $(seq 300); do
  window=$(main_window)
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || { wait "$pid"; exit $?; }
  sleep 0.1
done
if [ -z "$window" ]; then
  echo "run: the main window did not appear" >&2
else
  # The page paints and the window takes its size some time after it maps: capture until two
  # captures in a row are alike and show more than one colour (at most about 30 s).
  rm -f "$screenshot"
  previous=""
  for _ in $(seq 60); do
    sleep 0.5
    kill -0 "$pid" 2>/dev/null || break
    import -window "$window" "png24:$screenshot.tmp" 2>/dev/null || continue
    current=$(identify -format '%k %#' "$screenshot.tmp" 2>/dev/null) || continue
    [ "${current%% *}" -gt 1 ] && [ "$current" = "$previous" ] && break
    previous=$current
  done
  # Moved into place whole, so the screenshot path never holds a partial file.
  if [ -s "$screenshot.tmp" ] && mv -f "$screenshot.tmp" "$screenshot"; then
    echo "Tolmar Parvelin is running in a virtual desktop (DISPLAY=$DISPLAY)."
    echo "Screenshot of the main window: $screenshot"
  else
    rm -f "$screenshot.tmp"
    echo "run: the screenshot could not be taken" >&2
  fi
fi
echo "Press Ctrl+C to stop."
wait "$pid"
