#!/bin/bash
# Runs the interpreter benchmark once and the same four programs in Lua 5.4
# once, and prints each time with the ratio (interpreter / Lua: below 1.0 the
# interpreter is faster). Lua is installed when missing; it serves this
# comparison only and is no dependency of the build.
#
#   bench/interpreter_vs_lua.sh [path of bench_interpreter]   (default: build/rel/bench_interpreter)
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
bench="${1:-$here/build/rel/bench_interpreter}"
if [ ! -x "$bench" ]; then
    echo "no benchmark at $bench (build it: cmake -S . -B build/rel -DCMAKE_BUILD_TYPE=Release -DPELLARY_SANITIZE=OFF && cmake --build build/rel --target bench_interpreter)" >&2
    exit 1
fi
if ! command -v lua5.4 >/dev/null 2>&1; then
    echo "installing lua5.4 for the comparison" >&2
    if [ "$(id -u)" -eq 0 ]; then apt-get install -y -q lua5.4 >/dev/null; else sudo apt-get install -y -q lua5.4 >/dev/null; fi
fi

lua_times="$(lua5.4 - <<'LUA'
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

ours="$("$bench" --benchmark_format=json 2>/dev/null)"

python3 - "$lua_times" "$ours" <<'PY'
import json, sys
lua = dict((k, float(v)) for k, v in (line.split() for line in sys.argv[1].splitlines() if line.strip()))
runs = {b["name"].split("/")[0]: b for b in json.loads(sys.argv[2])["benchmarks"]}
rows = [("fib(27)", "BM_Interpreter_Fib27", "fib27"),
        ("10,000,000-step loop", "BM_Interpreter_Loop10M", "loop10m"),
        ("1,000,000-element array", "BM_Interpreter_Array1M", "array1m"),
        ("2,000,000-step operator mix", "BM_Interpreter_OperatorMix2M", "mix2m")]
print(f"{'program':28} {'interpreter':>12} {'Lua 5.4':>10} {'ratio':>7}")
for title, name, key in rows:
    b = runs[name]
    seconds = b["real_time"] / {"ns": 1e9, "us": 1e6, "ms": 1e3, "s": 1.0}[b["time_unit"]]
    print(f"{title:28} {seconds:11.4f}s {lua[key]:9.4f}s {seconds / lua[key]:6.2f}x")
PY
