#!/usr/bin/env bash
# Configures (once) and builds everything: the CMake tree in .build/, the game,
# its data and the benchmarks in build/.  With ccache the compiler's work is
# shared between checkouts of the same tree (paths below the checkout's
# parent are hashed relative to it).
set -eu
cd "$(dirname "$0")/.."
if [ ! -f .build/build.ninja ]; then
  launcher=""
  command -v ccache >/dev/null && launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
  cmake -S . -B .build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $launcher
fi
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(cd .. && pwd)}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
cmake --build .build -j "$(nproc)"
