#!/usr/bin/env bash
# Sets the machine up, builds everything with the sanitizers and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

start=$(date +%s)
bash tools/setup.sh

jobs=${PELLARY_JOBS:-$(nproc)}
export CCACHE_DIR="${CCACHE_DIR:-${HOME:-/tmp}/.cache/pellary2-ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELLARY_SANITIZE=ON -DPELLARY_TESTS=ON -DPELLARY_BENCH=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" >/dev/null
cmake --build build/test -j "$jobs"
built=$(date +%s)

export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
export MESA_GL_VERSION_OVERRIDE=2.1 MESA_GLSL_VERSION_OVERRIDE=120
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

log=build/test/ctest-output.txt
set +e
(cd build/test && ctest -j "$jobs" --output-on-failure --timeout 300) 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
done_at=$(date +%s)

echo "build: $((built - start)) s, tests: $((done_at - built)) s"
# The run ends with CTest's summary line.
summary=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1)
if [ -n "$summary" ]; then echo "$summary"; fi
exit $status
