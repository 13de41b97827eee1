#!/usr/bin/env bash
# Configures (once) and builds everything: the CMake tree in .build/, the game,
# its data and the benchmarks in build/.
set -eu
cd "$(dirname "$0")/.."
if [ ! -f .build/build.ninja ]; then
  cmake -S . -B .build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build .build -j "$(nproc)"
