#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz/ and runs every target for a
# bounded time, side by side; fails on any finding.
#   scripts/fuzz.sh [SECONDS]   seconds per target (default 60)
# New inputs that reach new code collect in build-fuzz/corpus/<target>/ and are
# used again by the next run; findings land in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/deps.sh clang
dir=build-fuzz
jobs=$(nproc 2>/dev/null || echo 2)
targets=(line_reader rostrim_run rostgen_run)
# A build tree of the fuzz targets as a project of their own gives way to the whole
# project's; the corpus, the findings and the logs beside it stay.
if grep -qx 'CMAKE_PROJECT_NAME:STATIC=rost_fuzz' "$dir/CMakeCache.txt" 2>/dev/null; then
  rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
fi
cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DROST_FUZZ=ON -DBUILD_TESTING=OFF -DROST_WERROR=ON >/dev/null
cmake --build "$dir" -j "$jobs" --target "${targets[@]/%/_fuzz}"
mkdir -p "$dir/findings" "$dir/logs"
# The whole-run targets fork a child per input: a small quarantine keeps the
# fuzzer's memory, and so each fork, small; temporary drives in memory spare the
# disk the tools' flushes.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16}
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$dir/corpus/$target"
  dict=()
  [ -f "fuzz/$target.dict" ] && dict=(-dict="fuzz/$target.dict")
  "$dir/bin/${target}_fuzz" "${dict[@]}" -max_total_time="$seconds" -timeout=60 \
    -artifact_prefix="$dir/findings/$target-" "$dir/corpus/$target" "fuzz/corpus/$target" \
    >"$dir/logs/$target.log" 2>&1 &
  pids+=($!)
done
failed=0
for k in "${!targets[@]}"; do
  target=${targets[$k]}
  if wait "${pids[$k]}"; then
    echo "fuzz $target: $(grep -Eo '^#[0-9]+' "$dir/logs/$target.log" | tail -1 | tr -d '#') inputs, no finding"
  else
    failed=1
    echo "fuzz $target: FINDING (log: $dir/logs/$target.log)" >&2
    grep -A40 -E '^==== finding|ERROR: libFuzzer|ERROR: AddressSanitizer|runtime error' "$dir/logs/$target.log" | head -60 >&2 || true
    ls "$dir/findings/$target-"* 2>/dev/null >&2 || true
  fi
done
exit $failed
