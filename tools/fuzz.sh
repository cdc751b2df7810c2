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
cmake --build build/fuzz -j "${FUZZ_JOBS:-4}" --target fuzz_targets gamedata_cli oggfixture vectorseeds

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
  # The skeleton target starts from skeletons that use every part of the format.
  if [ "$target" = fuzz_skeleton ] && [ -z "$(ls -A "$corpus")" ]; then
    cp tests/fuzz/seeds/skeleton/*.json "$corpus/"
  fi
  # Inputs kept for a target (Base64 text, one input a file, in the seeds folder
  # of its name) are always in its corpus: those that once found a fault among them.
  for seed in tests/fuzz/seeds/"${target#fuzz_}"/*.b64; do
    if [ -e "$seed" ]; then base64 -d "$seed" >"$corpus/$(basename "$seed" .b64)"; fi
  done
  # The vector-data target starts from data our writer makes of every version.
  if [ "$target" = fuzz_vector_data ] && [ -z "$(ls -A "$corpus")" ]; then
    build/fuzz/tools/gamedata/vectorseeds "$corpus"
  fi
  # The saved-game target starts from the saved games of the states it makes itself.
  if [ "$target" = fuzz_saved_game ] && [ -z "$(ls -A "$corpus")" ]; then
    FUZZ_SAVED_GAME_SEEDS="$corpus" build/fuzz/fuzz_saved_game -runs=0 >/dev/null 2>&1 || true
  fi
  # The physics target starts from its shaped inputs that join groups without particles.
  if [ "$target" = fuzz_physics ] && [ -z "$(ls -A "$corpus")" ]; then
    FUZZ_PHYSICS_SEEDS="$corpus" build/fuzz/fuzz_physics -runs=0 >/dev/null 2>&1 || true
  fi
  # The rollback snapshot target starts from a snapshot of the state it makes itself.
  if [ "$target" = fuzz_rollback_snapshot ] && [ -z "$(ls -A "$corpus")" ]; then
    FUZZ_ROLLBACK_SEEDS="$corpus" build/fuzz/fuzz_rollback_snapshot -runs=0 >/dev/null 2>&1 || true
  fi
  # The Ogg target starts from generated streams; the audio-group target from a
  # group file of a WAV image and such a stream.
  ogg=build/fuzz/tools/gamedata/oggfixture
  if [ "$target" = fuzz_ogg ] && [ -z "$(ls -A "$corpus")" ]; then
    "$ogg" "$corpus/mono.ogg" 1 22050 3000
    "$ogg" "$corpus/stereo.ogg" 2 44100 5000
    "$ogg" "$corpus/three.ogg" 3 8000 700
  fi
  if [ "$target" = fuzz_audio_group ] && [ -z "$(ls -A "$corpus")" ]; then
    "$ogg" "$corpus/.tone.ogg" 1 11025 1500
    python3 - "$corpus/.tone.ogg" "$corpus/group.dat" <<'PY'
import struct, sys
ogg = open(sys.argv[1], 'rb').read()
samples = b''.join(struct.pack('<h', (i * 97) % 4000 - 2000) for i in range(200))
wav = b'RIFF' + struct.pack('<I', 36 + len(samples)) + b'WAVE' + b'fmt ' + struct.pack('<IHHIIHH', 16, 1, 1, 22050, 44100, 2, 16) + b'data' + struct.pack('<I', len(samples)) + samples
entries = [wav, wav, ogg, ogg]
chunk = bytearray(struct.pack('<I', len(entries)) + b'\0' * 4 * len(entries))
for i, e in enumerate(entries):
    struct.pack_into('<I', chunk, 4 + 4 * i, 16 + len(chunk))
    chunk += struct.pack('<I', len(e)) + e
    chunk += b'\0' * (-len(chunk) % 4)
open(sys.argv[2], 'wb').write(b'\0' * 8 + b'AUDO' + struct.pack('<I', len(chunk)) + chunk)
PY
    rm -f "$corpus/.tone.ogg"
  fi
  # The unzip target starts from small archives: folders, an empty entry, stored and
  # deflated data, permission bits.
  if [ "$target" = fuzz_unzip ] && [ -z "$(ls -A "$corpus")" ]; then
    python3 - "$corpus" <<'PY'
import sys, zipfile
def entry(name, mode):
    info = zipfile.ZipInfo(name)
    info.external_attr = mode << 16
    return info
with zipfile.ZipFile(sys.argv[1] + '/nested.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr(entry('dir/', 0o40755), '')
    z.writestr(entry('dir/sub/a.txt', 0o100644), 'nested ' * 20)
    z.writestr(entry('empty.txt', 0o100644), '')
    z.writestr(entry('run.sh', 0o100755), '#!/bin/sh\n')
with zipfile.ZipFile(sys.argv[1] + '/stored.zip', 'w', zipfile.ZIP_STORED) as z:
    z.writestr('a.txt', 'stored')
    z.writestr('b/../c.txt', 'inside')
PY
  fi
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
  exec "build/fuzz/$target" "$corpus" "$@"
fi
