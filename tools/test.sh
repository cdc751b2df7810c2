#!/usr/bin/env bash
# Sets the machine up, builds everything with the sanitizers and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

# User and system CPU seconds of everything this script has waited for, from the output of
# `times` (which runs in this shell: in a subshell it would count only that one's children).
cpu_seconds_of() {
  tail -n 1 "$1" | awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] } printf "%d", t }'
}

start=$(date +%s)
bash tools/setup.sh

jobs=${PELLARY_JOBS:-$(nproc)}
export CCACHE_DIR="${CCACHE_DIR:-${HOME:-/tmp}/.cache/pellary2-ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"

mkdir -p build
times >build/.times; cpu_before=$(cpu_seconds_of build/.times)
# Line tables (-g1) are all the debug information the sanitizers' reports need for the file
# and line of every frame.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELLARY_SANITIZE=ON -DPELLARY_TESTS=ON -DPELLARY_BENCH=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" >/dev/null
cmake --build build/test -j "$jobs"
built=$(date +%s)
times >build/.times; build_cpu=$(( $(cpu_seconds_of build/.times) - cpu_before ))
units=$(ninja -C build/test -t targets all | grep -cE ': (C|CXX)_COMPILER__')

. tools/test_env.sh

log=build/test/ctest-output.txt
# Each test program writes its results here (GTEST_OUTPUT, set in CMakeLists.txt).
results=build/test/test-results
rm -rf "$results"
set +e
(cd build/test && ctest -j "$jobs" --output-on-failure --timeout 300) 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
done_at=$(date +%s)

# CTest counts programs; the programs' own results count tests.
tests=0 failed=0 skipped=0
for f in "$results"/*.json; do
  [ -e "$f" ] || continue
  read -r t x s < <(awk '/^  "tests": /{t=$2+0} /^  "failures": /{x=$2+0} /"result": "SKIPPED"/{s++}
    END {print t+0, x+0, s+0}' "$f")
  tests=$((tests + t)) failed=$((failed + x)) skipped=$((skipped + s))
done
failing=$(grep -E '^\[  FAILED  \] [^ ]+\.[^ ]+' "$log" | awk '{print $4}' | sort -u || true)
if [ -n "$failing" ]; then printf 'failed tests:\n%s\n' "$failing"; fi

echo "build: $((built - start)) s ($build_cpu CPU s, $units compiled units), tests: $((done_at - built)) s"
# The run ends with CTest's summary line and the tests' own count.
summary=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1)
if [ -n "$summary" ]; then echo "$summary"; fi
echo "gtest: $((tests - failed - skipped)) passed, $failed failed, $skipped skipped"
exit $status
