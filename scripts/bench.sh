#!/usr/bin/env bash
# Installs what is missing, builds the release tree with the benchmarks, and
# runs one benchmark inside the private desktop session (bench/README.md).
#   scripts/bench.sh startup|program_startup|roundtrip|translate [args...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if (($# < 1)); then
  echo "usage: $0 <benchmark> [args...]; benchmarks:" >&2
  ls "$here/bench" | sed -n 's/\.cpp$//p' >&2
  exit 2
fi
name=$1
shift
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" bench
exec "$here/scripts/with-session.sh" "$here/build/bench/bench_$name" "$@"
