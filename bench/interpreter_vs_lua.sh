#!/bin/bash
# Runs the interpreter benchmark and the same four programs in Lua 5.4 and in
# LuaJIT with its compiler off (`luajit -joff`: its interpreter alone), five
# rounds of the three sides taken in turn, and prints the median CPU time of
# each with the ratios (interpreter / Lua, interpreter / LuaJIT's interpreter:
# below 1.0 the interpreter is faster), and the medians of the ratios taken
# within each round. Every side counts CPU time (os.clock, the benchmark's
# cpu_time), so a loaded machine weighs on all alike. Given several benchmark
# programs (an old and a new build, say), each round runs them all, so they
# share the same minutes. Lua and LuaJIT are installed when missing; they
# serve this comparison only and are no dependency of the build.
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
for tool in lua5.4 luajit; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "installing $tool for the comparison" >&2
        if [ "$(id -u)" -eq 0 ]; then apt-get install -y -q "$tool" >/dev/null; else sudo apt-get install -y -q "$tool" >/dev/null; fi
    fi
done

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
# LuaJIT speaks Lua 5.1, which has no & operator: its library's bit.band does
# the same work on the same (small, non-negative) numbers.
luajit_program="${lua_program//'(i & 15)'/'bit.band(i, 15)'}"
if [ "$luajit_program" = "$lua_program" ]; then
    echo "the LuaJIT form of the programs was not made" >&2
    exit 1
fi

out="$(mktemp -d "${TMPDIR:-/tmp}/interp_vs_lua.$$.XXXXXX")"
trap 'rm -rf "$out"' EXIT
filter='^BM_Interpreter_(Fib27|Loop10M|Array1M|OperatorMix2M)/'
# A shared host's cores run at speeds that differ by up to twice from one
# minute to the next, so each round runs all sides back to back on one core
# (the rounds take the allowed cores in turn) and the ratio is taken within
# the round, then its median over the rounds. (Pinned to one core, say with
# taskset -c N, every round runs there.)
cores=()
if command -v taskset >/dev/null 2>&1; then
    read -r -a cores < <(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' |
        awk -F- '{ hi = NF > 1 ? $2 : $1; for (c = $1; c <= hi; c++) printf "%d ", c } END { print "" }')
fi
for ((round = 0; round < runs; ++round)); do
    pin=()
    if [ "${#cores[@]}" -gt 0 ]; then pin=(taskset -c "${cores[$((round % ${#cores[@]}))]}"); fi
    "${pin[@]}" lua5.4 - <<<"$lua_program" >"$out/lua.$round"
    "${pin[@]}" luajit -joff - <<<"$luajit_program" >"$out/luajit.$round"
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
others = [("Lua 5.4", "lua"), ("LuaJIT -joff", "luajit")]
theirs = {}
for _, side in others:
    theirs[side] = {key: [] for _, _, key in rows}
    for r in range(runs):
        for line in open(f"{out}/{side}.{r}"):
            if line.strip():
                key, value = line.split()
                theirs[side][key].append(float(value))
ours = []
for k in range(len(benches)):
    times = {name: [] for _, name, _ in rows}
    for r in range(runs):
        for b in json.load(open(f"{out}/ours.{k}.{r}"))["benchmarks"]:
            name = b["name"].split("/")[0]
            if name in times:
                times[name].append(b["cpu_time"] / {"ns": 1e9, "us": 1e6, "ms": 1e3, "s": 1.0}[b["time_unit"]])
    ours.append(times)
print(f"CPU time in ms, median of {runs} runs of each side. Ratios: the interpreter's time over the other's,")
print("of the medians, then the median of the ratios within each round with their range.")
for k, bench in enumerate(benches):
    if len(benches) > 1:
        print(f"\n[{k + 1}] {bench}")
    head = f"{'program':28} {'interpreter':>11}"
    for title, _ in others:
        head += f" {title:>12}"
    for title, _ in others:
        head += f" | {'/ ' + title:>14} {'in-round (range)':>18}"
    print(head)
    for title, name, key in rows:
        mine = statistics.median(ours[k][name])
        line = f"{title:28} {mine * 1e3:11.2f}"
        for _, side in others:
            line += f" {statistics.median(theirs[side][key]) * 1e3:12.2f}"
        for _, side in others:
            paired = sorted(m / t for m, t in zip(ours[k][name], theirs[side][key]))
            line += (f" | {mine / statistics.median(theirs[side][key]):13.2f}x {statistics.median(paired):6.2f}x"
                     f" ({paired[0]:.2f}-{paired[-1]:.2f})")
        print(line)
PY
