#!/usr/bin/env bash
# Runs a libFuzzer harness of fuzz/ for a number of seconds:
#   tools/fuzz.sh NAME SECONDS     fuzz/fuzz_NAME.cpp, over fuzz/corpus/NAME/ and
#                                  the working corpus .build-fuzz/corpus/NAME/
#   tools/fuzz.sh --all SECONDS    every harness in turn over its seeds only
#                                  (CI); stops at the first finding
# Builds the harnesses first (clang 14, AddressSanitizer and
# UndefinedBehaviorSanitizer) in .build-fuzz/.  A finding (crash, sanitizer
# report, leak, timeout) ends the run with a non-zero status and leaves the
# input in .build-fuzz/artifacts/.
set -eu
cd "$(dirname "$0")/.."
if [ $# -ne 2 ]; then
  echo "usage: tools/fuzz.sh NAME|--all SECONDS" >&2
  exit 2
fi
target=$1
seconds=$2
tree=.build-fuzz
if [ ! -f $tree/build.ninja ]; then
  launcher=""
  command -v ccache >/dev/null && launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
  cmake -S . -B $tree -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVAX_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DKORVAX_PRODUCT_DIR="$PWD/$tree/product" $launcher >/dev/null
fi
cmake --build $tree -j "$(nproc)" --target korvax_fuzzers
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p $tree/artifacts

# run NAME SECONDS WORKDIR: fuzzes one harness; the seeds stay untouched.
run() {
  local name=$1 secs=$2 work=$3
  local dict=()
  [ -f fuzz/$name.dict ] && dict=(-dict=fuzz/$name.dict)
  mkdir -p "$work" fuzz/corpus/$name
  $tree/fuzz/fuzz_$name -max_total_time="$secs" -timeout=20 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix=$tree/artifacts/$name- "${dict[@]}" "$work" fuzz/corpus/$name
}

if [ "$target" = "--all" ]; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  for src in fuzz/fuzz_*.cpp; do
    name=$(basename "$src" .cpp)
    name=${name#fuzz_}
    echo "== fuzz_$name: seeds plus ${seconds}s"
    if ! run "$name" "$seconds" "$scratch/$name" >"$scratch/$name.log" 2>&1; then
      tail -n 60 "$scratch/$name.log"
      echo "fuzz_$name found a fault" >&2
      exit 1
    fi
    grep -E '^#[0-9]+ +(INITED|DONE)|^stat::number_of_executed_units' "$scratch/$name.log" || true
  done
else
  run "$target" "$seconds" $tree/corpus/"$target"
fi
