#!/bin/bash
# Runs the interpreter benchmark and the same programs in Lua 5.4 and in
# LuaJIT with its compiler off (`luajit -joff`: its interpreter alone), five
# rounds of the three sides taken in turn, and prints the median CPU time of
# each with the ratios (interpreter / Lua, interpreter / LuaJIT's interpreter:
# below 1.0 the interpreter is faster), and the medians of the ratios taken
# within each round. Each side runs every program several times in one
# process (REPS), and the figures are shown twice: for the median of the runs
# after the first, the comparison's figure (a game runs its scripts in a
# long-running process), and for the first run in the process, since a
# long-running process can differ from a fresh one (caches, the allocator,
# the collector). Every side counts CPU time (os.clock, the benchmark's
# cpu_time), so a loaded machine weighs on all alike. Given several benchmark
# programs (an old and a new build, say), each round runs them all, so they
# share the same minutes. Lua and LuaJIT are installed when missing; they
# serve this comparison only and are no dependency of the build.
#
#   bench/interpreter_vs_lua.sh [path of bench_interpreter ...]   (default: build/rel/bench_interpreter)
#   RUNS=n sets the number of rounds (default 5); REPS=n the runs of each
#   program in one process (3, the default, at the least).
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
runs="${RUNS:-5}"
reps="${REPS:-3}"
if [ "$reps" -lt 3 ]; then reps=3; fi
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
local reps = tonumber(arg and arg[1]) or 3
local function timed(key, run)
  for rep = 0, reps - 1 do
    local t = os.clock()
    run()
    print(string.format("%s %d %.6f", key, rep, os.clock() - t))
  end
end

local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
timed("fib27", function() assert(fib(27) == 196418) end)

timed("loop10m", function()
  local s = 0.0
  for i = 0, 10000000 - 1 do s = s + i * 0.5 end
end)

timed("array1m", function()
  local n, a = 1000000, {}
  for i = 1, n do a[i] = i - 1 end
  local sum = 0
  for i = 1, n do sum = sum + a[i] end
  assert(sum == 499999500000)
end)

timed("mix2m", function()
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
end)

-- 100 frames of 5,000 particles, as the interpreter's three forms: the
-- arrays as fields of a table (an instance's variables), as globals and as
-- locals, one program made into each. Per particle: 11 element reads and 3
-- element writes.
local particles = [[
  for i = 1, 5000 do
    local k = i - 1
    px[i] = k % 800; py[i] = k * 7 % 600; pvx[i] = k % 5 - 2; pvy[i] = k % 3; pcol[i] = k % 256
  end
  local g, b, s = 0.25, 600, 0.0
  for f = 1, 100 do
    for i = 1, 5000 do
      pvy[i] = pvy[i] + g
      px[i] = px[i] + pvx[i]
      py[i] = py[i] + pvy[i]
      if py[i] > b then py[i] = 0; pvy[i] = 0 end
      s = s + pcol[i] + px[i] + py[i] + (px[i] + 4) + (py[i] + 4)
    end
  end
  assert(s == 686710923)
]]
local arrays = "px, py, pvx, pvy, pcol = {}, {}, {}, {}, {}\n"
local forms = {
  particles5k = "local P = {}\nP." .. arrays:gsub(", p", ", P.p") .. particles:gsub("(p%a+)%[", "P.%1["),
  particles5k_global = arrays .. particles,
  particles5k_local = "local " .. arrays .. particles,
}
for _, key in ipairs({"particles5k", "particles5k_global", "particles5k_local"}) do
  timed(key, assert((loadstring or load)(forms[key])))
end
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
filter='^BM_Interpreter_(Fib27|Loop10M|Array1M|OperatorMix2M|Particles5K|Particles5K_Global|Particles5K_Local)/'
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
    "${pin[@]}" lua5.4 - "$reps" <<<"$lua_program" >"$out/lua.$round"
    "${pin[@]}" luajit -joff - "$reps" <<<"$luajit_program" >"$out/luajit.$round"
    k=0
    for bench in "$@"; do
        "${pin[@]}" "$bench" --benchmark_filter="$filter" --benchmark_repetitions="$reps" \
            --benchmark_format=json >"$out/ours.$k.$round" 2>/dev/null
        k=$((k + 1))
    done
done

python3 - "$out" "$runs" "$@" <<'PY'
import json, statistics, sys
out, runs, benches = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
rows = [("fib(27)", "BM_Interpreter_Fib27", "fib27"),
        ("10,000,000-step loop", "BM_Interpreter_Loop10M", "loop10m"),
        ("1,000,000-element array", "BM_Interpreter_Array1M", "array1m"),
        ("2,000,000-step operator mix", "BM_Interpreter_OperatorMix2M", "mix2m"),
        ("5,000 particles, self", "BM_Interpreter_Particles5K", "particles5k"),
        ("5,000 particles, global", "BM_Interpreter_Particles5K_Global", "particles5k_global"),
        ("5,000 particles, local", "BM_Interpreter_Particles5K_Local", "particles5k_local")]
others = [("Lua 5.4", "lua"), ("LuaJIT -joff", "luajit")]
units = {"ns": 1e9, "us": 1e6, "ms": 1e3, "s": 1.0}

# Per round, the first run of each program in its process and the median of the runs after it.
def split(by_rep):
    first = by_rep.get(0)
    later = [t for rep, t in sorted(by_rep.items()) if rep > 0]
    return first, statistics.median(later) if later else None

def empty():
    return {"first": {}, "later": {}}

theirs = {}
for _, side in others:
    theirs[side] = empty()
    for key in (key for _, _, key in rows):
        theirs[side]["first"][key], theirs[side]["later"][key] = [], []
    for r in range(runs):
        by_key = {}
        for line in open(f"{out}/{side}.{r}"):
            if line.strip():
                key, rep, value = line.split()
                by_key.setdefault(key, {})[int(rep)] = float(value)
        for key, by_rep in by_key.items():
            if key in theirs[side]["first"]:
                first, later = split(by_rep)
                theirs[side]["first"][key].append(first)
                theirs[side]["later"][key].append(later)
ours = []
for k in range(len(benches)):
    times = empty()
    for _, name, _ in rows:
        times["first"][name], times["later"][name] = [], []
    for r in range(runs):
        by_name = {}
        for b in json.load(open(f"{out}/ours.{k}.{r}"))["benchmarks"]:
            name = b["name"].split("/")[0]
            # A run the benchmark refused (a wrong result, memory left behind) has no figure.
            if b.get("run_type", "iteration") != "iteration" or name not in times["first"] or b.get("error_occurred"):
                continue
            by_name.setdefault(name, {})[int(b.get("repetition_index", 0))] = b["cpu_time"] / units[b["time_unit"]]
        for name, by_rep in by_name.items():
            first, later = split(by_rep)
            times["first"][name].append(first)
            times["later"][name].append(later)
    ours.append(times)
print(f"CPU time in ms, median of {runs} rounds of each side. Ratios: the interpreter's time over the other's,")
print("of the medians, then the median of the ratios within each round with their range.")
for k, bench in enumerate(benches):
    if len(benches) > 1:
        print(f"\n[{k + 1}] {bench}")
    for which, caption in (("later", "the runs after the first in each process (their median in each round): the comparison"),
                           ("first", "the first run in each process")):
        print(f"\n{caption}:")
        head = f"{'program':28} {'interpreter':>11}"
        for title, _ in others:
            head += f" {title:>12}"
        for title, _ in others:
            head += f" | {'/ ' + title:>14} {'in-round (range)':>18}"
        print(head)
        for title, name, key in rows:
            mine_all = ours[k][which][name]
            if not mine_all or any(t is None for t in mine_all):
                print(f"{title:28} {'(not run)':>11}")
                continue
            mine = statistics.median(mine_all)
            line = f"{title:28} {mine * 1e3:11.2f}"
            for _, side in others:
                line += f" {statistics.median(theirs[side][which][key]) * 1e3:12.2f}"
            for _, side in others:
                theirs_all = theirs[side][which][key]
                paired = sorted(m / t for m, t in zip(mine_all, theirs_all))
                line += (f" | {mine / statistics.median(theirs_all):13.2f}x {statistics.median(paired):6.2f}x"
                         f" ({paired[0]:.2f}-{paired[-1]:.2f})")
            print(line)
PY
