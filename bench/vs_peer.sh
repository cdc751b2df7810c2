#!/bin/bash
# Runs three scenes in LÖVE 11.4 and in the shipped program, side by side, and
# prints each scene's frames a second on both sides, the ratio of the medians
# and the median of the ratios taken within each round (ours over LÖVE's, so
# that above 1.00x we are ahead):
#   (a) 10,000 draws of one 32 x 32 sprite at random places a frame;
#   (b) 2,000 filled 16 x 16 rectangles and 200 short texts at random places a frame;
#   (c) 1,000 instances (LÖVE: Lua tables) that move, bounce off the edges and are drawn.
# Each scene is a main.lua under bench/peer/ and a game of ours written by
# bench/peer/peer_games.cpp with the game data writer, whose events are bytecode
# run by the interpreter. Both draw into an 800 x 600 window with vertical sync
# off, with Mesa's llvmpipe and the same thread count, on a private X server
# (Xvfb) through SDL's X11 driver, where each swap puts the whole frame into
# the window on both sides alike, as a desktop does. (SDL's offscreen driver
# is no place for this: its swap neither presents nor waits for a frame, so
# the renderer's threads fall behind the script by many frames and a script's
# clock counts frames handed over, not drawn.) Both time themselves in script
# over the 300 frames after frame 30 (LÖVE's clock is read when a screenshot
# taken at frames 30 and 330 comes back) and print "fps <n>". The rounds take
# the sides and scenes in turn, so that a loaded machine weighs on both alike.
#
# The shipped program is built in build/release as tools/run.sh builds it
# (Release, tests and benchmarks off), with the games' writer beside it; LÖVE is
# installed with apt-get when missing. It serves this comparison only and is no
# dependency of the build.
#
#   bench/vs_peer.sh
#   RUNS=n            rounds (default 5)
#   LP_NUM_THREADS=n  llvmpipe's rasteriser threads on both sides (default 4)
#   JOBS=n            build jobs (default: the machine's cores)
#   TIMEOUT=s         seconds a single run may take before it counts as failed (default 180)
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
runs="${RUNS:-5}"
threads="${LP_NUM_THREADS:-4}"
jobs="${JOBS:-$(nproc)}"
limit="${TIMEOUT:-180}"
build="$here/build/release"
program="$build/Pellary2.app/Contents/MacOS/Pellary2"

fail() {
    echo "vs_peer: $*" >&2
    exit 1
}

case "$runs" in '' | *[!0-9]* | 0) fail "RUNS must be a whole number above 0 (got '$runs')" ;; esac
case "$threads" in '' | *[!0-9]*) fail "LP_NUM_THREADS must be a whole number (got '$threads')" ;; esac

# need COMMAND PACKAGE: installs the package when the command is missing.
need() {
    command -v "$1" >/dev/null 2>&1 && return
    echo "installing $2 for the comparison" >&2
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "$2" >/dev/null ||
        fail "could not install $2 (apt-get install $2)"
}
need love love
need Xvfb xvfb
love_version="$(love --version 2>/dev/null | head -n 1)"
case "$love_version" in
    *11.4*) ;;
    *) echo "vs_peer: warning: the peer is '$love_version', not 11.4" >&2 ;;
esac

# The release program, and the writer of its games; ninja rebuilds whatever is stale.
if [ ! -f "$build/CMakeCache.txt" ]; then
    bash "$here/tools/setup.sh"
    export CCACHE_DIR="${CCACHE_DIR:-${HOME:-/tmp}/.cache/pellary2-ccache}"
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DPELLARY_TESTS=OFF -DPELLARY_BENCH=OFF >/dev/null || fail "cmake could not configure $build"
fi
cmake --build "$build" -j "$jobs" --target Pellary2 peer_games >"${TMPDIR:-/tmp}/vs_peer_build.$$.log" 2>&1 || {
    tail -n 30 "${TMPDIR:-/tmp}/vs_peer_build.$$.log" >&2
    fail "the build failed (log: ${TMPDIR:-/tmp}/vs_peer_build.$$.log)"
}
rm -f "${TMPDIR:-/tmp}/vs_peer_build.$$.log"

out="$(mktemp -d "${TMPDIR:-/tmp}/vs_peer.$$.XXXXXX")"
trap 'rm -rf "$out"' EXIT
mkdir -p "$out/games" "$out/logs" "$out/home/data" "$out/home/config"
timeout 60 "$build/peer_games" "$out/games" || fail "the games' writer failed"

scenes=(sprites rects bouncers)
for scene in "${scenes[@]}"; do
    [ -f "$out/games/$scene.dat" ] || fail "the writer made no $scene.dat"
    mkdir -p "$out/love/$scene"
    cp "$here/bench/peer/conf.lua" "$here/bench/peer/peer_run.lua" "$out/love/$scene/"
    cp "$here/bench/peer/$scene.lua" "$out/love/$scene/main.lua"
done

# Both sides: the same window system, silent audio, Mesa's software renderer
# with the same threads, and save folders of this run's own.
# A display of this run's own, whose number the server picks and writes.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$out/display" >"$out/xvfb.log" 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; rm -rf "$out"' EXIT
for _ in $(seq 100); do
    [ -s "$out/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
done
[ -s "$out/display" ] || fail "Xvfb did not start within 10 s: $(tail -n 3 "$out/xvfb.log")"
export DISPLAY=":$(head -n 1 "$out/display")" SDL_VIDEODRIVER=x11
export SDL_AUDIODRIVER=dummy
export LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe LP_NUM_THREADS="$threads"
export MESA_GL_VERSION_OVERRIDE=2.1 MESA_GLSL_VERSION_OVERRIDE=120
export XDG_DATA_HOME="$out/home/data" XDG_CONFIG_HOME="$out/home/config"

# side scene round: runs one side on one scene and keeps the figure it printed.
run_one() {
    local side="$1" scene="$2" round="$3" log="$out/logs/$1.$2.$3.log" status=0
    if [ "$side" = love ]; then
        timeout -k 5 "$limit" love "$out/love/$scene" >"$log" 2>&1 || status=$?
    else
        timeout -k 5 "$limit" "$program" -game "$out/games/$scene.dat" >"$log" 2>&1 || status=$?
    fi
    local fps
    fps="$(sed -n 's/^fps \([0-9][0-9.]*\)$/\1/p' "$log" | tail -n 1)"
    if [ "$status" -ne 0 ] || [ -z "$fps" ]; then
        echo "--- the last lines of $side on $scene (round $((round + 1))):" >&2
        tail -n 20 "$log" >&2
        if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
            fail "$side did not finish $scene within ${limit}s"
        fi
        [ "$status" -ne 0 ] && fail "$side ended with status $status on $scene"
        fail "$side printed no figure on $scene"
    fi
    if [ "$side" = love ] && ! grep -q '^renderer .*llvmpipe' "$log"; then
        fail "LÖVE did not draw with llvmpipe on $scene: $(grep '^renderer' "$log" || echo 'no renderer line')"
    fi
    echo "$fps" >"$out/$side.$scene.$round"
}

for ((round = 0; round < runs; ++round)); do
    for scene in "${scenes[@]}"; do
        # The side that goes first changes from round to round.
        if ((round % 2 == 0)); then
            run_one love "$scene" "$round"
            run_one ours "$scene" "$round"
        else
            run_one ours "$scene" "$round"
            run_one love "$scene" "$round"
        fi
    done
    echo "round $((round + 1)) of $runs done" >&2
done

renderer="$(sed -n 's/^renderer //p' "$out/logs/love.sprites.0.log" | head -n 1)"
python3 - "$out" "$runs" "$threads" "$love_version" "$renderer" <<'PY'
import statistics, sys
out, runs, threads, peer, renderer = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
rows = [("sprites", "(a) 10,000 sprites"),
        ("rects", "(b) 2,000 rectangles + 200 texts"),
        ("bouncers", "(c) 1,000 bouncing instances")]
def read(side, scene):
    return [float(open(f"{out}/{side}.{scene}.{r}").read()) for r in range(runs)]
print(f"800x600, vsync off, Xvfb through SDL's X11 driver, {renderer}, LP_NUM_THREADS={threads}; "
      f"{runs} rounds of 300 frames after 30; peer: {peer}")
print(f"{'scene':34} {'ours fps':>9} {'LÖVE fps':>9} {'medians':>8} {'in-round':>9}   rounds (ours/LÖVE fps)")
for scene, title in rows:
    ours, theirs = read("ours", scene), read("love", scene)
    ratio = statistics.median(ours) / statistics.median(theirs)
    within = statistics.median(o / t for o, t in zip(ours, theirs))
    rounds = "  ".join(f"{o:.1f}/{t:.1f}" for o, t in zip(ours, theirs))
    print(f"{title:34} {statistics.median(ours):9.1f} {statistics.median(theirs):9.1f} "
          f"{ratio:7.2f}x {within:8.2f}x   {rounds}")
PY
