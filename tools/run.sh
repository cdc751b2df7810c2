#!/usr/bin/env bash
# Sets the machine up, builds the release program and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-${HOME:-/tmp}/.cache/pellary2-ccache}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DPELLARY_TESTS=OFF -DPELLARY_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
exec build/release/Pellary2.app/Contents/MacOS/Pellary2 "$@"
