#!/usr/bin/env bash
# Builds the simulation tests (korvax_sim_tests: everything without a window)
# with AddressSanitizer and UndefinedBehaviorSanitizer in .build-asan/ and runs
# them.  Any sanitizer report, leaks included, fails the run; the only leaks
# ignored are those named in fuzz/lsan.supp (system libraries).
set -eu
cd "$(dirname "$0")/.."
tree=.build-asan
if [ ! -f $tree/build.ninja ]; then
  launcher=""
  command -v ccache >/dev/null && launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
  cmake -S . -B $tree -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVAX_SANITIZE=ON \
    -DKORVAX_PRODUCT_DIR="$PWD/$tree/product" $launcher >/dev/null
fi
cmake --build $tree -j "$(nproc)" --target korvax_sim_tests
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd $tree
ctest --output-on-failure -j "$(nproc)" --timeout 900 -L korvax_sim_tests
