#!/usr/bin/env bash
# Builds and runs the technician endpoint's HTTP benchmark against the real
# gatesvc replicating a scaled station from stationsim: the HTTP server with a
# fixed reply and GetObjectsObsl against nginx (installed here from Debian
# when missing) in alternating rounds, GetEventsEObsl under 50 clients on the
# one-million-entry journal, and the replication time with the endpoint idle
# and under load;
# in process also GetZayavki and GetPoruch (100 entries) against nginx
# serving a file of the same size; with the real service the time from
# PZayavka to the echoed update in GetZayavki.
# BUILD=dir chooses the build folder (default build-bench); IN_PROCESS=1 runs
# the endpoint inside the driver instead.
set -euo pipefail
cd "$(dirname "$0")/../../.."
if ! command -v nginx >/dev/null && [ ! -x /usr/sbin/nginx ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends nginx-light
fi
build=${BUILD:-build-bench}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGATE_BUILD_BENCH=ON -DGATE_BUILD_GUI=OFF
fi
cmake --build "$build" -j 2 --target tech_http_bench gatesvc stationsim
args=(--nginx /usr/sbin/nginx)
if [ "${IN_PROCESS:-0}" != 1 ]; then
  args+=(--gatesvc "$build/gatesvc/gatesvc" --stationsim "$(find "$build/tools/stationsim" -maxdepth 1 -type f -name stationsim | head -1)")
fi
"$build/bench/gatesvc/technician/tech_http_bench" "${args[@]}" "$@"
