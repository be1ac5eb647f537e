#!/usr/bin/env bash
# Builds everything and runs every test.
#   scripts/test.sh             release build in build/
#   scripts/test.sh --sanitize  address and undefined-behaviour sanitizers, in build-sanitize/
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh tests
dir=build
# Warnings are errors here; the benchmark is built so that it keeps building.
flags=(-DROST_WERROR=ON -DBUILD_TESTING=ON -DROST_BENCHMARK=ON)
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-sanitize
  flags+=(-DROST_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$dir" "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs"
