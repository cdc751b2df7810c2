#!/usr/bin/env bash
# Sets the machine up, builds the release program and runs it, from the folder
# it was started in: a game named by a relative path is found there.
set -euo pipefail
here=$PWD
cd "$(dirname "$0")/.."
root=$PWD
bash tools/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-${HOME:-/tmp}/.cache/pellary2-ccache}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DPELLARY_TESTS=OFF -DPELLARY_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
cd "$here"
exec "$root/build/release/Pellary2.app/Contents/MacOS/Pellary2" "$@"
