#!/usr/bin/env bash
# Builds and runs the personal cabinet's benchmark (cabinet_bench.cc): nginx
# is installed from Debian when it is missing. BUILD=dir chooses the build
# folder (default build-bench); further arguments go to the driver.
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
cmake --build "$build" -j 2 --target cabinet_bench
"$build/bench/gatesvc/cabinet/cabinet_bench" --nginx /usr/sbin/nginx "$@"
