#!/bin/bash
# Runs the interpreter benchmark and the same four programs in Lua 5.4, five
# rounds of each side taken in turn, and prints the median CPU time of each
# with the ratio (interpreter / Lua: below 1.0 the interpreter is faster),
# and the median of the ratios taken within each round. Both
# sides count CPU time (Lua's os.clock, the benchmark's cpu_time), so a loaded
# machine weighs on both alike. Given several benchmark programs (an old and a
# new build, say), each round runs them all, so they share the same minutes.
# Lua is installed when missing; it serves this comparison only and is no
# dependency of the build.
#
#   bench/interpreter_vs_lua.sh [path of bench_interpreter ...]   (default: build/rel/bench_interpreter)
#   RUNS=n sets the number of rounds (default 5).
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
runs="${RUNS:-5}"
if [ "$#" -eq 0 ]; then set -- "$here/build/rel/bench_interpreter"; fi
for bench in "$@"; do
    if [ ! -x "$bench" ]; then
        echo "no benchmark at $bench (build it: cmake -S . -B build/rel -DCMAKE_BUILD_TYPE=Release -DPELLARY_BENCH=ON && cmake --build build/rel --target bench_interpreter)" >&2
        exit 1
    fi
done
if ! command -v lua5.4 >/dev/null 2>&1; then
    echo "installing lua5.4 for the comparison" >&2
    if [ "$(id -u)" -eq 0 ]; then apt-get install -y -q lua5.4 >/dev/null; else sudo apt-get install -y -q lua5.4 >/dev/null; fi
fi

lua_program="$(cat <<'LUA'
local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
local t = os.clock()
assert(fib(27) == 196418)
print(string.format("fib27 %.6f", os.clock() - t))

t = os.clock()
local s = 0.0
for i = 0, 10000000 - 1 do s = s + i * 0.5 end
print(string.format("loop10m %.6f", os.clock() - t))

t = os.clock()
local n, a = 1000000, {}
for i = 1, n do a[i] = i - 1 end
local sum = 0
for i = 1, n do sum = sum + a[i] end
assert(sum == 499999500000)
print(string.format("array1m %.6f", os.clock() - t))

t = os.clock()
local s, n, text = 0.0, 0, ""
for i = 0, 2000000 - 1 do
  local k = (i % 7) * 3 + (i & 15)
  n = n + k
  s = s + i * 0.5 - k / 4
  if s > n then s = s - n end
  text = text .. "x"
  if i % 64 == 0 then text = "" end
end
assert(n + s > 0)
print(string.format("mix2m %.6f", os.clock() - t))
LUA
)"

out="$(mktemp -d "${TMPDIR:-/tmp}/interp_vs_lua.$$.XXXXXX")"
trap 'rm -rf "$out"' EXIT
filter='^BM_Interpreter_(Fib27|Loop10M|Array1M|OperatorMix2M)/'
# A shared host's cores run at speeds that differ by up to twice from one
# minute to the next, so each round runs both sides back to back on one core
# (the rounds take the allowed cores in turn) and the ratio is taken within
# the round, then its median over the rounds.
cores=()
if command -v taskset >/dev/null 2>&1; then
    read -r -a cores < <(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' |
        awk -F- '{ hi = NF > 1 ? $2 : $1; for (c = $1; c <= hi; c++) printf "%d ", c } END { print "" }')
fi
for ((round = 0; round < runs; ++round)); do
    pin=()
    if [ "${#cores[@]}" -gt 0 ]; then pin=(taskset -c "${cores[$((round % ${#cores[@]}))]}"); fi
    "${pin[@]}" lua5.4 - <<<"$lua_program" >"$out/lua.$round"
    k=0
    for bench in "$@"; do
        "${pin[@]}" "$bench" --benchmark_filter="$filter" --benchmark_format=json >"$out/ours.$k.$round" 2>/dev/null
        k=$((k + 1))
    done
done

python3 - "$out" "$runs" "$@" <<'PY'
import json, statistics, sys
out, runs, benches = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
rows = [("fib(27)", "BM_Interpreter_Fib27", "fib27"),
        ("10,000,000-step loop", "BM_Interpreter_Loop10M", "loop10m"),
        ("1,000,000-element array", "BM_Interpreter_Array1M", "array1m"),
        ("2,000,000-step operator mix", "BM_Interpreter_OperatorMix2M", "mix2m")]
lua = {key: [] for _, _, key in rows}
for r in range(runs):
    for line in open(f"{out}/lua.{r}"):
        if line.strip():
            key, value = line.split()
            lua[key].append(float(value))
ours = []
for k in range(len(benches)):
    times = {name: [] for _, name, _ in rows}
    for r in range(runs):
        for b in json.load(open(f"{out}/ours.{k}.{r}"))["benchmarks"]:
            name = b["name"].split("/")[0]
            if name in times:
                times[name].append(b["cpu_time"] / {"ns": 1e9, "us": 1e6, "ms": 1e3, "s": 1.0}[b["time_unit"]])
    ours.append(times)
print(f"CPU time, median of {runs} runs of each side")
for k, bench in enumerate(benches):
    if len(benches) > 1:
        print(f"\n[{k + 1}] {bench}")
    print(f"{'program':28} {'interpreter':>12} {'Lua 5.4':>10} {'ratio':>7} {'in-round ratio (range)':>24}")
    for title, name, key in rows:
        mine, theirs = statistics.median(ours[k][name]), statistics.median(lua[key])
        paired = sorted(m / t for m, t in zip(ours[k][name], lua[key]))
        print(f"{title:28} {mine:11.4f}s {theirs:9.4f}s {mine / theirs:6.2f}x"
              f" {statistics.median(paired):9.2f}x ({paired[0]:.2f}-{paired[-1]:.2f})")
PY
