#!/bin/bash
# Runs the calculator untouched on the offscreen video driver and reports the
# CPU time its whole process (every thread) spends while it idles at its own
# frame rate, as a fraction of one core: user + system time from
# /proc/<pid>/stat over the measured wall time. CPU time, not wall time, so a
# loaded machine weighs little on the figure. With "-threads" it also lists
# each thread's share, by thread name, which is where the time goes. With
# "-x11" the calculator runs in a real X11 window instead, on an X server of
# its own (Xvfb, a 1920 x 1200 screen), as a desktop user runs it; the
# server's own CPU time is not counted.
#
#   bench/calculator_idle.sh [-threads] [-x11] [path of Pellary2]   (default: build/rel/Pellary2.app/Contents/MacOS/Pellary2)
#   SECONDS_MEASURED=n (default 10) and WARMUP=n (default 8, past the start-up) set the two lengths.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
threads=0
x11=0
while [ $# -gt 0 ]; do
    case "$1" in
        -threads) threads=1; shift ;;
        -x11) x11=1; shift ;;
        *) break ;;
    esac
done
program="${1:-$here/build/rel/Pellary2.app/Contents/MacOS/Pellary2}"
measured="${SECONDS_MEASURED:-10}"
warmup="${WARMUP:-8}"
if [ ! -x "$program" ]; then
    echo "no program at $program (build it: cmake -S . -B build/rel -DCMAKE_BUILD_TYPE=Release && cmake --build build/rel --target Pellary2)" >&2
    exit 1
fi

ticks=$(getconf CLK_TCK)
home="$(mktemp -d)"
pid=""
server=""
stop() {
    for p in $pid $server; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
    rm -rf "$home"
}
trap stop EXIT
video=(SDL_VIDEODRIVER=offscreen)
if [ "$x11" -eq 1 ]; then
    # The server picks a free display and writes its number once it takes clients.
    Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$home/display" >"$home/server.txt" 2>&1 &
    server=$!
    for _ in $(seq 100); do
        [ -s "$home/display" ] && break
        kill -0 "$server" 2>/dev/null || break
        sleep 0.1
    done
    if [ ! -s "$home/display" ]; then
        echo "the X server did not start within 10 s:" >&2
        cat "$home/server.txt" >&2
        exit 1
    fi
    video=(SDL_VIDEODRIVER=x11 "DISPLAY=:$(head -n 1 "$home/display")")
fi
# A home of its own keeps the run's saved state away from the user's.
env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    "${video[@]}" SDL_AUDIODRIVER=dummy \
    MESA_GL_VERSION_OVERRIDE=2.1 MESA_GLSL_VERSION_OVERRIDE=120 \
    "$program" >"$home/out.txt" 2>&1 &
pid=$!
sleep "$warmup"
if ! kill -0 "$pid" 2>/dev/null; then
    echo "the calculator ended during the warm-up:" >&2
    cat "$home/out.txt" >&2
    exit 1
fi

# One reading of the process and of each thread: id, name and user + system
# ticks (fields 14 and 15; the name, field 2, may hold spaces, so the fields
# are counted after its closing parenthesis). One awk reads them all, so the
# threads' readings bracket the same time as the process's.
snapshot() {
    awk '{ match($0, /\) [A-Za-z] /); open = index($0, "(")
           name = substr($0, open + 1, RSTART - open - 1); split(substr($0, RSTART + 2), f, " ")
           printf "%s\t%s\t%d\n", (FNR == NR ? "process" : $1), name, f[12] + f[13] }' \
        /proc/"$pid"/stat /proc/"$pid"/task/*/stat 2>/dev/null
}

start=$(date +%s.%N)
before_all="$(snapshot)"
sleep "$measured"
after_all="$(snapshot)"
end=$(date +%s.%N)
before=$(printf '%s\n' "$before_all" | awk -F '\t' '$1 == "process" { print $3 }')
after=$(printf '%s\n' "$after_all" | awk -F '\t' '$1 == "process" { print $3 }')
before_threads="$(printf '%s\n' "$before_all" | grep -v '^process')"
after_threads="$(printf '%s\n' "$after_all" | grep -v '^process')"

# Asked to end, the program reports its frames on the way out; it is given
# 20 s for that.
kill -TERM "$pid" 2>/dev/null || true
for _ in $(seq 200); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
reuse="$(grep -o 'Frame reuse: [0-9]* of [0-9]* frames reused' "$home/out.txt" | tail -n 1 || true)"

awk -v b="$before" -v a="$after" -v s="$start" -v e="$end" -v t="$ticks" -v reuse="$reuse" 'BEGIN {
    cpu = (a - b) / t; wall = e - s
    printf "idle CPU: %.2f s over %.2f s = %.1f%% of one core", cpu, wall, 100 * cpu / wall
    if (split(reuse, w, " ") >= 5 && w[5] > 0) printf "; frames reused: %d of %d drawn (%.1f%%, whole run)", w[3], w[5], 100 * w[3] / w[5]
    else printf "; frames reused: not reported (the program did not end in time)"
    printf "\n"
}'
if [ "$threads" -eq 1 ]; then
    # Threads that ended during the run are left out; those that started count from 0.
    join -t $'\t' -a 2 -e 0 -o 2.2,1.3,2.3 <(printf '%s\n' "$before_threads" | sort) \
        <(printf '%s\n' "$after_threads" | sort) |
        awk -F '\t' -v t="$ticks" -v s="$start" -v e="$end" '{ cpu[$1] += ($3 - $2) / t }
            END { for (n in cpu) if (cpu[n] > 0) printf "  %5.1f%%  %s\n", 100 * cpu[n] / (e - s), n }' | sort -rn
fi
