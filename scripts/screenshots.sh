#!/usr/bin/env bash
# scripts/screenshots.sh: pictures of techpad's pages against the running demo
# (start scripts/run-demo.sh first) into docs/screenshots/. techpad runs
# offscreen (no display or X server needed) in a folder of its own, logged in
# as the demo technician, and saves its window eight seconds after the first
# poll is answered (the lists, the selected object's events or card and its
# header have come by then). Pages: main (events of the first object), to1
# (its maintenance card), zay (requests), poruch (assignments), setup.
set -euo pipefail
cd "$(dirname "$0")/.."
techpad="$PWD/build/techpad/techpad"
out="$PWD/docs/screenshots"
[ -x "$techpad" ] || { echo "screenshots: build techpad first (scripts/build.sh build)" >&2; exit 1; }
curl -s -m 5 -o /dev/null -d '{"command":"GetObjectsObsl","user":"ivanov","password":"1234"}' \
  http://127.0.0.1:12001/ || { echo "screenshots: the demo's gatesvc does not answer on 12001" >&2; exit 1; }
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp scripts/demo-setup.ini "$work/setup.ini"
cd "$work"
for page in main to1 zay poruch setup; do
  QT_QPA_PLATFORM=offscreen "$techpad" --network-on --page "$page" --screenshot "$out/techpad-$page.png"
  echo "screenshots: $out/techpad-$page.png"
done
