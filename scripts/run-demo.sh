#!/usr/bin/env bash
# Builds the programs and runs the demo in demo/ under the repository: the
# station simulator `stationsim` with the demo station, and the service
# against it, headless unless a display is present. The simulator prints each
# table the service loads; Ctrl+C (or closing the window) ends both.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build
mkdir -p demo
[ -f demo/gatesvc.ini ] || cp scripts/demo-gatesvc.ini demo/gatesvc.ini
cd demo

# The simulator listens where "gatesvc.ini" sends the link ([ServerHost] Port).
port=$(sed -n 's/^Port=\([0-9][0-9]*\).*/\1/p' gatesvc.ini | head -n 1)
../build/tools/stationsim/stationsim --station demo --port "${port:-12543}" &
station=$!
trap 'kill "$station" 2>/dev/null || true; wait "$station" 2>/dev/null || true' EXIT
sleep 1
kill -0 "$station" 2>/dev/null || { echo "run-demo: stationsim did not start" >&2; exit 1; }

args=()
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || args+=(--headless)
../build/gatesvc/gatesvc "${args[@]}"
