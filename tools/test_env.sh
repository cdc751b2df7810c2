# The environment every test run has (sourced by tools/test.sh and tools/stress.sh; the test
# programs set the same headless defaults themselves, tests/support/pools_on.cpp).
# Headless: the software renderer's legacy profile and the silent audio driver. The renderer
# rasterises on the drawing thread (LP_NUM_THREADS=0), so that a test's cost does not depend on
# the machine's cores and no rasteriser threads are left for the leak check to stop at exit.
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
export MESA_GL_VERSION_OVERRIDE=2.1 MESA_GLSL_VERSION_OVERRIDE=120
export LP_NUM_THREADS=0
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
