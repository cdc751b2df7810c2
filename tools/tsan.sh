#!/usr/bin/env bash
# Builds the collector, thread, audio and gamepad tests with ThreadSanitizer and runs them.
# Kept out of the default CI run (tools/test.sh): it needs a build of its own.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-4}
export CCACHE_DIR="${CCACHE_DIR:-${HOME:-/tmp}/.cache/pellary2-ccache}"

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELLARY_TSAN=ON -DPELLARY_SANITIZE=OFF -DPELLARY_TESTS=ON -DPELLARY_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" >/dev/null
cmake --build build/tsan -j "$jobs" --target test_collector test_threads test_audio test_gamepads

export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy MESA_GL_VERSION_OVERRIDE=2.1 MESA_GLSL_VERSION_OVERRIDE=120
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tools/tsan.supp"
status=0
for t in test_collector test_threads test_audio test_gamepads; do
  ./build/tsan/"$t" || status=1
done
exit $status
