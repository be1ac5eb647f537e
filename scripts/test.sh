#!/usr/bin/env bash
# Builds everything and runs every test, in build folders of the script's own (the
# build/ of the README's commands is left alone).
#   scripts/test.sh             optimised build with debug information, in build-test/
#   scripts/test.sh --sanitize  address and undefined-behaviour sanitizers, in build-sanitize/
# Each step says what it does and how long it took; the tests that were skipped
# are named with their reasons at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
step_script=test.sh
source scripts/steps.sh
scripts/deps.sh tests
dir=build-test
# Warnings are errors here; the benchmark is built so that it keeps building.
flags=(-DROST_WERROR=ON -DBUILD_TESTING=ON -DROST_BENCHMARK=ON)
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-sanitize
  flags+=(-DROST_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
jobs=$(nproc 2>/dev/null || echo 2)
step "configuring $dir/" cmake -S . -B "$dir" "${flags[@]}"
step "building in $dir/ with $jobs jobs" cmake --build "$dir" -j "$jobs"
echo "test.sh: testing (ctest in $dir/) ..."
start=$SECONDS
status=0
ctest --test-dir "$dir" --output-on-failure -j "$jobs" || status=$?
echo "test.sh: tests done in $((SECONDS - start)) s"
skipped_tests "$dir"
exit "$status"
