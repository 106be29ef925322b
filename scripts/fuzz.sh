#!/usr/bin/env bash
# Builds the fuzz tree (tests/fuzz: the parsers of outside input and their
# libFuzzer harnesses, with clang, ASan and UBSan) into build-fuzz/, then:
#   scripts/fuzz.sh                 replays the regression corpus and runs every
#                                   harness for a fixed number of executions (CI)
#   scripts/fuzz.sh long NAME [S]   a long campaign of one harness (S seconds,
#                                   default 1800), optimised, its finds kept in
#                                   build-fuzz-long/
#   scripts/fuzz.sh list            the harness names
# Memory is bounded for every input: a run that passes the limits below fails.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-ci}
runs=${VB_FUZZ_RUNS:-20000}
limits=(-rss_limit_mb=1024 -malloc_limit_mb=512 -timeout=10 -max_len=65536)

cxx=$(command -v clang++-19 || true)
cc=$(command -v clang-19 || true)
if [ -z "$cxx" ] || [ -z "$cc" ]; then
  echo "fuzz: clang-19 is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
# CI's short runs take the quick unoptimised build; a long campaign an
# optimised one (several times the executions a second), in a tree of its own.
# The quick build keeps line tables only: enough for the sanitizers' stack
# traces, and less to compile than full debug information.
build="$here/build-fuzz"
flags=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only)
if [ "$mode" = long ]; then
  build="$here/build-fuzz-long"
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
fi
if command -v ccache >/dev/null 2>&1; then
  flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
  # The targets' precompiled headers: ccache caches what includes them only
  # with this sloppiness (the header's own time stamps and macros).
  export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
fi
CC=$cc CXX=$cxx cmake -S "$here/tests/fuzz" -B "$build" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
harnesses=()
for f in "$here"/tests/fuzz/harnesses/*.cpp; do harnesses+=("$(basename "$f" .cpp)"); done

case "$mode" in
  list) printf '%s\n' "${harnesses[@]}" ;;
  ci)
    # One harness a core at once: each is one process on one thread.
    run_harness() {
      local name=$1 bin="$here/build-fuzz/fuzz_$1" corpus="$here/tests/fuzz/corpus/$1" work
      # The regression corpus first: every input once.
      if [ -d "$corpus" ] && [ -n "$(ls -A "$corpus")" ]; then
        "$bin" "${limits[@]}" -runs=0 "$corpus" >/dev/null 2>"$here/build-fuzz/$name.replay.log" || {
          cat "$here/build-fuzz/$name.replay.log" >&2
          echo "fuzz: $name failed on its regression corpus" >&2
          return 1
        }
      fi
      # Then a fixed number of new executions from that corpus, in a scratch
      # copy so the checkout stays as it is.
      work=$(mktemp -d)
      [ -d "$corpus" ] && cp -r "$corpus/." "$work/"
      if ! "$bin" "${limits[@]}" -seed=1 -runs="$runs" -artifact_prefix="$here/build-fuzz/$name-" "$work" \
          >/dev/null 2>"$here/build-fuzz/$name.log"; then
        tail -n 40 "$here/build-fuzz/$name.log" >&2
        echo "fuzz: $name found a fault (its input is in build-fuzz/)" >&2
        rm -rf "$work"
        return 1
      fi
      rm -rf "$work"
      echo "fuzz: $name: $(grep -Eo 'Done [0-9]+ runs' "$here/build-fuzz/$name.log" || echo done)"
    }
    at_once=$(nproc)
    for name in "${harnesses[@]}"; do
      rm -f "$here/build-fuzz/$name.failed"
      while [ "$(jobs -rp | wc -l)" -ge "$at_once" ]; do wait -n || true; done
      { run_harness "$name" || touch "$here/build-fuzz/$name.failed"; } &
    done
    wait
    failed=()
    for name in "${harnesses[@]}"; do
      [ -e "$here/build-fuzz/$name.failed" ] && failed+=("$name")
    done
    echo "$((${#harnesses[@]} - ${#failed[@]})) passed, ${#failed[@]} failed${failed:+: ${failed[*]}}"
    ((${#failed[@]} == 0))
    ;;
  long)
    name=${2:?usage: $0 long NAME [SECONDS]}
    secs=${3:-1800}
    work="$build/corpus-$name"
    mkdir -p "$work"
    [ -d "$here/tests/fuzz/corpus/$name" ] && cp -rn "$here/tests/fuzz/corpus/$name/." "$work/"
    exec "$build/fuzz_$name" "${limits[@]}" -max_total_time="$secs" -runs=10000000 \
      -print_final_stats=1 -artifact_prefix="$build/$name-" "$work"
    ;;
  *) echo "usage: $0 [ci|long NAME [SECONDS]|list]" >&2; exit 2 ;;
esac
