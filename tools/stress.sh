#!/usr/bin/env bash
# Runs the sanitizer build's whole suite N times as a small, busy CI machine sees it: ctest -j2
# pinned to two cores that a CPU hog of two threads shares with it. After each round it names
# every test program that failed or took over 120 s, with the last test it started and, for a
# program that failed at its exit, the sanitizer's report; at the end, each round's time and
# the slowest programs. The exit status is 0 only when every round was clean.
#
#   tools/stress.sh [N]    (default 5 rounds)
#   STRESS_CPUS=a,b        the two cores (default: the first two this process may run on)
#   STRESS_BUILD=dir       the build (default build/test, made by tools/test.sh)
#   STRESS_SLOW=seconds    what counts as too slow for one program (default 120)
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-5}
build=${STRESS_BUILD:-build/test}
slow=${STRESS_SLOW:-120}
[ -f "$build/CTestTestfile.cmake" ] || { echo "stress: no test build in $build (tools/test.sh makes it)" >&2; exit 2; }
cmake --build "$build" -j "${PELLARY_JOBS:-$(nproc)}" >/dev/null

# The first two cores of this process's affinity list ("0-3,8" and the like).
first_two_cpus() {
  taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' |
    awk -F- '{ hi = NF > 1 ? $2 : $1; for (c = $1; c <= hi; c++) print c }' | head -n 2 | paste -sd, -
}
cpus=${STRESS_CPUS:-$(first_two_cpus)}

. tools/test_env.sh
out="$build/stress"
rm -rf "$out"
mkdir -p "$out"

hogs=()
stop_hogs() { for pid in "${hogs[@]}"; do kill "$pid" 2>/dev/null || true; done; hogs=(); }
trap stop_hogs EXIT
for _ in 1 2; do
  taskset -c "$cpus" bash -c 'while :; do :; done' &
  hogs+=($!)
done
echo "stress: $rounds rounds of ctest -j2 on cores $cpus beside a hog of two threads; logs in $out"

# "name status seconds" for every program of a round's log.
program_times() {
  sed -nE 's/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: ([^ ]+) [ .*]*([A-Za-z][^0-9]*[A-Za-z]) +([0-9.]+) sec.*/\1 \2 \3/p' "$1" |
    sed -E 's/ (Exception|Subprocess|Not Run)[^0-9]* ([0-9.]+)$/ \1 \2/; s/ Exception / Crashed /; s/ Not Run / NotRun /'
}

# The output ctest printed for a failed program: the lines after its result line up to the
# next line of ctest's own.
program_output() {
  awk -v name="$2" '
    / Test +#[0-9]+: / { inside = ($4 == name); next }
    /^ *Start +[0-9]+: / || /^[0-9]+% tests passed/ { inside = 0 }
    inside' "$1"
}

# The three slowest tests of a program from its results file, "Suite.Test seconds".
slowest_tests() {
  [ -f "$1" ] || return 0
  awk -F'"' '/^ *"name": /{ n = $4 } /^ *"time": /{ t = $4 } /^ *"classname": /{ sub(/s$/, "", t); print $4 "." n, t }' "$1" |
    sort -k2 -g -r | head -n 3
}

summary="$out/summary.txt"
: >"$summary"
clean=1
for round in $(seq 1 "$rounds"); do
  log="$out/round-$round.txt"
  rm -rf "$build/test-results"
  began=$(date +%s)
  (cd "$build" && taskset -c "$cpus" ctest -j2 --timeout 300 --output-on-failure \
    --test-output-size-failed 4000000 --test-output-truncation middle) >"$log" 2>&1 || true
  seconds=$(( $(date +%s) - began ))
  program_times "$log" >"$out/times-$round.txt"
  echo "round $round: $seconds s, $(grep -E '^[0-9]+% tests passed' "$log" || echo 'no summary')" | tee -a "$summary"

  report="$out/report-$round.txt"
  while read -r name status took; do
    failed=0 over=0
    [ "$status" = Passed ] || failed=1
    awk -v t="$took" -v s="$slow" 'BEGIN { exit !(t > s) }' && over=1
    [ $failed = 1 ] || [ $over = 1 ] || continue
    echo "  $name: $status after $took s"
    if [ $failed = 1 ]; then
      text=$(program_output "$log" "$name")
      last=$(grep -E '^\[ RUN      \] ' <<<"$text" | tail -n 1 | sed 's/^\[ RUN      \] //')
      echo "    last test started: ${last:-none}"
      grep -E '^\[  FAILED  \] [^ ]+\.[^ ]+' <<<"$text" | sort -u | sed 's/^/    /' || true
      # All its tests passed, yet the program failed: its end did, and the sanitizer (or the
      # check that no thread outlives the program) says why.
      if grep -qE '^\[  PASSED  \] ' <<<"$text" && ! grep -qE '^\[  FAILED  \] ' <<<"$text"; then
        echo "    failed at exit:"
        grep -E -A 40 -m 1 '^==[0-9]+==|Tracer caught signal|LeakSanitizer|runtime error:|^Threads still running' <<<"$text" |
          sed 's/^/      /' || true
      fi
    else
      echo "    slowest tests:"
      slowest_tests "$build/test-results/$name.json" | sed 's/^/      /'
    fi
  done <"$out/times-$round.txt" >"$report"
  # A round that ran nothing, or named a program, is not clean.
  if [ -s "$report" ] || [ ! -s "$out/times-$round.txt" ]; then clean=0; fi
  tee -a "$summary" <"$report"
done
stop_hogs

echo "slowest programs (seconds in each round):" | tee -a "$summary"
cat "$out"/times-*.txt | awk '{ t[$1] = t[$1] " " $3; if ($3 + 0 > m[$1]) m[$1] = $3 + 0 } END { for (n in m) print m[n], n, t[n] }' |
  sort -g -r | head -n 10 | awk '{ printf "  %-22s", $2; for (i = 3; i <= NF; i++) printf " %7s", $i; print "" }' | tee -a "$summary"
[ $clean = 1 ] && echo "stress: every round clean" || echo "stress: not clean; see above and $out"
[ $clean = 1 ]
