#!/usr/bin/env bash
# Replays hostile loads against a real gatesvc replicating the demo station
# from stationsim, all on loopback, each attack bounded in count and time
# (SECONDS_PER_ATTACK, default 10), while a well-behaved technician asks
# GetObjectsObsl once a second: prints the technician's success rate and p99
# during each attack and the service's peak descriptors and resident memory.
# BUILD=dir chooses the build folder (default build).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD:-build}
cmake --build "$build" -j 2 --target hostile_load gatesvc stationsim >/dev/null
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
station=$(free_port); teh=$(free_port); cabinet=$(free_port); device=$(free_port); command=$(free_port)
cat > "$work/gatesvc.ini" <<INI
[main]
PortTeh=$teh
PortJ=$cabinet
PortDevice=$device
PortCommand=$command
[ServerHost]
Address=127.0.0.1
Port=$station
INI
"$PWD/$build/tools/stationsim/stationsim" --station demo --bind 127.0.0.1 --port "$station" >"$work/stationsim.out" 2>&1 &
pids+=($!)
(cd "$work" && exec "$OLDPWD/$build/gatesvc/gatesvc" --headless 2>"$work/gatesvc.err") &
gatesvc=$!
pids+=("$gatesvc")
# Ready once the technician is answered (the tables have arrived).
body='{"command":"GetObjectsObsl","user":"ivanov","password":"1234"}'
for _ in $(seq 1 100); do
  reply=$(curl -s -m 2 -d "$body" "http://127.0.0.1:$teh/" || true)
  [ -n "$reply" ] && break
  sleep 0.2
done
[ -n "$reply" ] || { echo "attacks.sh: gatesvc did not answer" >&2; cat "$work/gatesvc.err" >&2; exit 1; }
"$build/bench/hostile/hostile_load" --pid "$gatesvc" --teh "$teh" --device "$device" \
  --log "$work/data.log" --seconds "${SECONDS_PER_ATTACK:-10}"
echo "--- data.log lines about limits and throttles:"
grep -a -E "descriptor limit|refused for|repeated|over the cap" "$work/data.log" | head -20 || true
echo "--- data.log size: $(stat -c %s "$work/data.log") bytes"
