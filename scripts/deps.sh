#!/usr/bin/env bash
# Makes sure the build tools are present: installs them with apt-get when this
# runs as root on a Debian-like machine, otherwise says what to install.
#   scripts/deps.sh           a compiler, cmake and make: enough for the programs
#   scripts/deps.sh tests     also GoogleTest, for the tests
#   scripts/deps.sh clang     also clang and its fuzzer runtime, for the fuzz targets
#   scripts/deps.sh package   also file and dpkg-dev, which CPack's Debian package needs
#   scripts/deps.sh debian    also what debian/control names for building the source
#                             package (apt-get build-dep ./: debhelper, GoogleTest, ...)
# On a Debian-like machine dpkg-dev comes too when it can be installed: its
# dpkg-buildflags gives the builds their hardening flags, and its dpkg-shlibdeps
# the package its dependencies.
set -euo pipefail
cd "$(dirname "$0")/.."
step_script=deps.sh
source scripts/steps.sh
want_tests=0
want_clang=0
want_package=0
want_debian=0
[ "${ROST_NEED_CLANG:-}" = 1 ] && want_clang=1
for what in "$@"; do
  case "$what" in
    tests) want_tests=1 ;;
    clang) want_clang=1 ;;
    package) want_package=1 ;;
    debian) want_debian=1 ;;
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
can_install=0
[ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1 && can_install=1
# dpkg-dev (dpkg-buildflags, dpkg-shlibdeps) comes whenever it can; CPack's package
# step cannot go without it, nor without file, which it runs on every packed file.
want_dpkg_dev=$want_package
[ "$can_install" = 1 ] && want_dpkg_dev=1
if [ "$want_dpkg_dev" = 1 ] && ! command -v dpkg-shlibdeps >/dev/null 2>&1; then need+=(dpkg-dev); fi
if [ "$want_package" = 1 ]; then
  command -v file >/dev/null 2>&1 || need+=(file)
fi
# The source package's build dependencies are debian/control's, which
# dpkg-checkbuilddeps checks (with build-essential) and apt-get build-dep installs.
need_build_dep=0
if [ "$want_debian" = 1 ] && ! dpkg-checkbuilddeps >/dev/null 2>&1; then need_build_dep=1; fi
[ ${#need[@]} -eq 0 ] && [ "$need_build_dep" = 0 ] && exit 0
if [ "$can_install" = 1 ]; then
  export DEBIAN_FRONTEND=noninteractive
  step "updating the package lists (apt-get update)" apt-get update -qq
  if [ ${#need[@]} -gt 0 ]; then
    step "installing ${need[*]} (apt-get install)" apt-get install -y -qq "${need[@]}"
  fi
  if [ "$need_build_dep" = 1 ]; then
    step "installing the source package's build dependencies (apt-get build-dep ./)" apt-get build-dep -y -qq ./
  fi
else
  [ ${#need[@]} -eq 0 ] || echo "Please install: ${need[*]} (for example: sudo apt-get install ${need[*]})" >&2
  [ "$need_build_dep" = 0 ] || echo "Please install the source package's build dependencies: sudo apt-get build-dep ./" >&2
  exit 1
fi
