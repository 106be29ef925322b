#!/usr/bin/env bash
# Configures and builds one build tree.
#   scripts/build.sh            -> build/       the program and its web-process extension only
#   scripts/build.sh asan       -> build-asan/  ASan + UBSan: the program and every test suite
#   scripts/build.sh bench      -> build/       release: the program and the benchmarks (and
#                                               the test support code they use); its program reads
#                                               the benchmarks' switches (VB_BENCH_SWITCHES)
#   scripts/build.sh trial      -> build/       release: the program and the launcher of
#                                               scripts/try.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
targets=()
case "$kind" in
  release)
    dir="$here/build"
    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVB_BUILD_TESTS=OFF -DVB_BUILD_BENCH=OFF -DVB_BENCH_SWITCHES=OFF)
    targets=(vellumbrook vb_webext) ;;
  asan)
    dir="$here/build-asan"
    flags=(-DCMAKE_BUILD_TYPE=Debug -DVB_SANITIZE=ON -DVB_BUILD_TESTS=ON -DVB_BUILD_BENCH=OFF -DVB_BENCH_SWITCHES=OFF) ;;
  trial)
    dir="$here/build"
    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVB_BUILD_TESTS=ON -DVB_BUILD_BENCH=OFF -DVB_BENCH_SWITCHES=OFF)
    targets=(vellumbrook vb_webext vb_trial) ;;
  bench)
    dir="$here/build"
    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVB_BUILD_TESTS=ON -DVB_BUILD_BENCH=ON -DVB_BENCH_SWITCHES=ON)
    # The program and the benchmarks, with the test support code they use;
    # the test suites themselves are the ASan tree's.
    targets=(vellumbrook vb_webext)
    for f in "$here"/bench/*.cpp; do targets+=("bench_$(basename "$f" .cpp)"); done ;;
  *) echo "usage: $0 [release|asan|bench|trial]" >&2; exit 2 ;;
esac
# ccache (installed by install-deps.sh) makes rebuilds and other checkouts of
# the same sources cheap; the build works the same without it.
if command -v ccache >/dev/null 2>&1; then
  flags+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
  # The targets' precompiled headers: ccache caches what includes them only
  # with this sloppiness (the header's own time stamps and macros).
  export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
fi
# VB_BUILD_JOBS caps the parallel jobs (several trees building side by side).
jobs=${VB_BUILD_JOBS:-$(nproc)}
cmake -S "$here" -B "$dir" -G Ninja "${flags[@]}" >/dev/null
if ((${#targets[@]})); then
  cmake --build "$dir" -j"$jobs" --target "${targets[@]}"
else
  cmake --build "$dir" -j"$jobs"
fi
