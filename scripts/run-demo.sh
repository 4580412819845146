#!/usr/bin/env bash
# Builds the programs and runs the demo in demo/ under the repository: the
# station simulator `stationsim` with the demo station, and the service
# against it, headless unless a display is present. With a display the
# technician's program `techpad` starts too, logged in as a demo technician
# (demo/setup.ini) with its network switched on. The simulator prints each
# table the service loads; Ctrl+C (or closing the service's window) ends all.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build
mkdir -p demo
[ -f demo/gatesvc.ini ] || cp scripts/demo-gatesvc.ini demo/gatesvc.ini
[ -f demo/setup.ini ] || cp scripts/demo-setup.ini demo/setup.ini
cd demo

# The simulator listens where "gatesvc.ini" sends the link ([ServerHost] Port).
port=$(sed -n 's/^Port=\([0-9][0-9]*\).*/\1/p' gatesvc.ini | head -n 1)
../build/tools/stationsim/stationsim --station demo --port "${port:-12543}" &
station=$!
children=("$station")
trap 'kill "${children[@]}" 2>/dev/null || true; wait "${children[@]}" 2>/dev/null || true' EXIT
sleep 1
kill -0 "$station" 2>/dev/null || { echo "run-demo: stationsim did not start" >&2; exit 1; }

args=()
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  # It polls every 5 s and turns green once the service below answers.
  ../build/techpad/techpad --network-on &
  children+=($!)
else
  args+=(--headless)
fi
../build/gatesvc/gatesvc "${args[@]}"
