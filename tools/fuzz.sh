#!/usr/bin/env bash
# Builds every fuzz target (tests/fuzz/fuzz_*.cpp) with clang's libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer in build/fuzz, over the same runner sources as the main
# build. Optionally runs one target:
#   tools/fuzz.sh                         build all targets
#   tools/fuzz.sh NAME [libFuzzer args]   build, then run build/fuzz/NAME on its corpus
set -euo pipefail
cd "$(dirname "$0")/.."

export CCACHE_DIR="${CCACHE_DIR:-${HOME:-/tmp}/.cache/pellary2-ccache}"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DPELLARY_SANITIZE=OFF -DPELLARY_TESTS=OFF -DPELLARY_BENCH=OFF \
  -DCMAKE_PROJECT_INCLUDE="$PWD/tests/fuzz/fuzz_targets.cmake" >/dev/null
cmake --build build/fuzz -j "${FUZZ_JOBS:-4}" --target fuzz_targets gamedata_cli

if [ $# -gt 0 ]; then
  target=$1
  shift
  corpus=build/fuzz/corpus/$target
  mkdir -p "$corpus"
  # The game data and sequence targets start from files our writer makes of the seed descriptions.
  if { [ "$target" = fuzz_game_data ] || [ "$target" = fuzz_sequences ]; } && [ -z "$(ls -A "$corpus")" ]; then
    for desc in tests/fuzz/seeds/*.json; do
      build/fuzz/tools/gamedata/gamedata "$desc" "$corpus/$(basename "$desc" .json).ios"
    done
  fi
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
  exec "build/fuzz/$target" "$corpus" "$@"
fi
