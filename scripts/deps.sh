#!/usr/bin/env bash
# Makes sure the build tools are present: installs them with apt-get when this
# runs as root on a Debian-like machine, otherwise says what to install.
#   scripts/deps.sh           a compiler, cmake and make: enough for the programs
#   scripts/deps.sh tests     also GoogleTest, for the tests
#   scripts/deps.sh clang     also clang and its fuzzer runtime, for the fuzz targets
set -euo pipefail
want_tests=0
want_clang=0
[ "${ROST_NEED_CLANG:-}" = 1 ] && want_clang=1
for what in "$@"; do
  case "$what" in
    tests) want_tests=1 ;;
    clang) want_clang=1 ;;
    *) echo "scripts/deps.sh: unknown need: $what" >&2; exit 2 ;;
  esac
done
need=()
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v make >/dev/null 2>&1 || need+=(make)
if [ "$want_tests" = 1 ]; then
  [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
fi
if [ "$want_clang" = 1 ]; then
  command -v clang++ >/dev/null 2>&1 || need+=(clang)
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-dev)
fi
[ ${#need[@]} -eq 0 ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "Installing: ${need[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
else
  echo "Please install: ${need[*]} (for example: sudo apt-get install ${need[*]})" >&2
  exit 1
fi
