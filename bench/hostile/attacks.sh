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

# Five distinct free ports, held together while they are picked.
read -r station teh cabinet device command < <(python3 -c '
import socket
socks = [socket.socket() for _ in range(5)]
for s in socks: s.bind(("0.0.0.0", 0))
print(*[s.getsockname()[1] for s in socks])')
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
# The service stops, telling the repeats it folded.
kill -TERM "$gatesvc"
wait "$gatesvc" 2>/dev/null || true
echo "--- data.log lines about limits, throttles and folded repeats:"
grep -a -E "descriptor limit|refused for|repeated|over the cap" "$work/data.log" | iconv -f cp1251 -t utf-8 | head -20 || true
echo "--- data.log size: $(stat -c %s "$work/data.log") bytes"
