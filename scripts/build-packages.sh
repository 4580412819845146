#!/usr/bin/env bash
# scripts/build-packages.sh [DIR]: a release build in DIR (default
# build-packages) and the two Debian packages, gatesvc and techpad, in
# DIR/packages.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-packages}
bash scripts/build.sh "$dir" -DCMAKE_BUILD_TYPE=Release -DGATE_BUILD_TESTS=OFF
mkdir -p "$dir/packages"
(cd "$dir" && cpack -G DEB -B "$PWD/packages")
ls -l "$dir"/packages/*.deb
