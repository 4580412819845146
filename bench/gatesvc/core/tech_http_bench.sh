#!/usr/bin/env bash
# Builds and runs the technician endpoint's HTTP benchmark: GetObjectsObsl
# against nginx (installed here from Debian when missing) and GetEventsEObsl
# under 50 clients. BUILD=dir chooses the build folder (default build-bench).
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
cmake --build "$build" -j 2 --target tech_http_bench
"$build/bench/gatesvc/core/tech_http_bench" --nginx /usr/sbin/nginx "$@"
