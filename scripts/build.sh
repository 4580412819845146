#!/usr/bin/env bash
# scripts/build.sh DIR [cmake options...]: configures (once) and builds into DIR;
# BUILD_TARGET=NAME builds only that target.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
# ccache keeps compiled objects between build folders and between clones of
# the repository on one machine (paths are taken relative to the clone).
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@"
fi
cmake --build "$dir" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
