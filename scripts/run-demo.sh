#!/usr/bin/env bash
# Builds the programs and runs the service in a demo folder (demo/ under the
# repository), headless unless a display is present.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build
mkdir -p demo
[ -f demo/gatesvc.ini ] || cp scripts/demo-gatesvc.ini demo/gatesvc.ini
cd demo
args=()
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || args+=(--headless)
exec ../build/gatesvc/gatesvc "${args[@]}"
