#!/bin/bash
# Runs the step benchmark's two sides, one frame of the room of 1,000
# instances and the plain loop over the same work, and prints the ratio of
# their times (frame / plain loop) with its median and range over several
# rounds. A shared host's cores change speed from one second to the next (a
# neighbour starts on the other half of a core, say) by up to twice, so
# each round is one program run on one core in which the two sides take
# turns in a random order, several times each, and the round's ratio is
# that of the two sides' medians in it; the rounds take the allowed cores
# in turn. Given several benchmark programs (an old and a new build, say),
# each round runs them all, so they share the same minutes.
#
#   bench/step_ratio.sh [path of bench_step ...]   (default: build/rel/bench_step)
#   RUNS=n sets the number of rounds (default 5); CORE=n pins every round to core n.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
runs="${RUNS:-5}"
if [ "$#" -eq 0 ]; then set -- "$here/build/rel/bench_step"; fi
for bench in "$@"; do
    if [ ! -x "$bench" ]; then
        echo "no benchmark at $bench (build it: cmake -S . -B build/rel -DCMAKE_BUILD_TYPE=Release -DPELLARY_BENCH=ON && cmake --build build/rel --target bench_step)" >&2
        exit 1
    fi
done

out="$(mktemp -d "${TMPDIR:-/tmp}/step_ratio.$$.XXXXXX")"
trap 'rm -rf "$out"' EXIT
cores=()
if [ -n "${CORE:-}" ]; then
    cores=("$CORE")
elif command -v taskset >/dev/null 2>&1; then
    read -r -a cores < <(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' |
        awk -F- '{ hi = NF > 1 ? $2 : $1; for (c = $1; c <= hi; c++) printf "%d ", c } END { print "" }')
fi
for ((round = 0; round < runs; ++round)); do
    pin=()
    if [ "${#cores[@]}" -gt 0 ]; then pin=(taskset -c "${cores[$((round % ${#cores[@]}))]}"); fi
    k=0
    for bench in "$@"; do
        # The game's start-up writes to the standard output: the results go to a file.
        "${pin[@]}" "$bench" --benchmark_filter='^FrameOf(CompiledEvents|PlainLoop)$' \
            --benchmark_repetitions=8 --benchmark_enable_random_interleaving=true --benchmark_min_time=0.1 \
            --benchmark_out="$out/$k.$round" --benchmark_out_format=json >/dev/null 2>&1
        k=$((k + 1))
    done
done

python3 - "$out" "$runs" "$@" <<'PY'
import json, statistics, sys
out, runs, benches = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

def medians(path):
    times = {}
    for b in json.load(open(path))["benchmarks"]:
        if b.get("run_type", "iteration") == "iteration":
            times.setdefault(b["name"].split("/")[0], []).append(b["real_time"] * scale[b["time_unit"]])
    return statistics.median(times["FrameOfCompiledEvents"]), statistics.median(times["FrameOfPlainLoop"])

with open("/proc/loadavg") as f:
    load = f.read().split()[0]
print(f"one frame of 1,000 instances / the plain loop, {runs} rounds, load average {load} at the end")
for k, bench in enumerate(benches):
    rounds = [medians(f"{out}/{k}.{r}") for r in range(runs)]
    ratios = sorted(f / p for f, p in rounds)
    if len(benches) > 1:
        print(f"[{k + 1}] {bench}")
    print(f"  frame {statistics.median(f for f, _ in rounds):9.0f} ns  plain loop {statistics.median(p for _, p in rounds):7.0f} ns  "
          f"ratio {statistics.median(ratios):6.2f}x (rounds {ratios[0]:.2f}-{ratios[-1]:.2f})")
PY
