#!/usr/bin/env bash
# Runs the whole native suite of the ASan tree several times on two cores
# that a load keeps busy, as a loaded CI machine runs it, and reports each
# test that failed with how often. Not part of CI: it finds the tests that
# wait for one of two orders the program does not promise, or for a fixed
# instant, which pass on an idle machine.
#   scripts/stress-tests.sh [runs] [ctest arguments...]
# Build the tree first (scripts/build.sh asan). Every run takes place in a
# private session (scripts/with-session.sh), ctest and every process it
# starts pinned to the cores VB_STRESS_CORES (default 0,1) with as many
# tests at once, beside VB_STRESS_LOAD (default 2) busy loops pinned to the
# same cores. The console output of each run and the failing tests' lines
# are kept under build-asan/stress/<time>/; the last line names it.
#   scripts/stress-tests.sh 5 -L e2e      five runs of the end-to-end tests
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
tree="$here/build-asan"
runs=${1:-3}
shift || true
cores=${VB_STRESS_CORES:-0,1}
loads=${VB_STRESS_LOAD:-2}
case "$runs" in '' | *[!0-9]* | 0) echo "usage: $0 [runs] [ctest arguments...]" >&2; exit 2 ;; esac
[ -f "$tree/CTestTestfile.cmake" ] || { echo "stress-tests: no test tree in $tree (scripts/build.sh asan)" >&2; exit 2; }
command -v taskset >/dev/null || { echo "stress-tests: taskset is missing (util-linux)" >&2; exit 2; }
ncores=$(taskset -c "$cores" sh -c 'nproc')

out="$tree/stress/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$out"

load_pids=()
run_pid=""
stop_load() {
  local p
  for p in "${load_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${load_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  load_pids=()
}
# Interrupted: the run's whole process group (ctest, the tests, their
# sessions) ends too, then the load.
stop_all() {
  if [ -n "$run_pid" ]; then
    kill -TERM -- "-$run_pid" 2>/dev/null || true
    wait "$run_pid" 2>/dev/null || true
  fi
  stop_load
}
trap stop_all EXIT
trap 'exit 130' INT TERM
for _ in $(seq 1 "$loads"); do
  taskset -c "$cores" sh -c 'while :; do :; done' &
  load_pids+=($!)
done

export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
declare -A failures=()
summary="$out/summary.txt"
{
  echo "runs: $runs; cores: $cores ($ncores tests at once); load: $loads busy loops on the same cores"
  echo "ctest arguments: ${*:-(whole suite)}"
} >"$summary"
for run in $(seq 1 "$runs"); do
  log="$out/run-$run.log"
  start=$SECONDS
  rm -f "$tree/Testing/Temporary/LastTestsFailed.log"
  status=0
  # In a process group of its own, so that an interruption can end all of it.
  setsid taskset -c "$cores" "$here/scripts/with-session.sh" \
    ctest --test-dir "$tree" --output-on-failure -j"$ncores" --timeout 300 "$@" >"$log" 2>&1 &
  run_pid=$!
  wait "$run_pid" || status=$?
  run_pid=""
  failed=()
  if [ -f "$tree/Testing/Temporary/LastTestsFailed.log" ]; then
    mapfile -t failed < <(cut -d: -f2- "$tree/Testing/Temporary/LastTestsFailed.log")
    cp "$tree/Testing/Temporary/LastTestsFailed.log" "$out/run-$run.failed"
  fi
  # A run that failed without naming a test (ctest or the session did not
  # start) counts as a failure of the run itself.
  if [ "$status" -ne 0 ] && [ "${#failed[@]}" -eq 0 ]; then failed=("(the run itself: status $status)"); fi
  for name in "${failed[@]}"; do failures[$name]=$((${failures[$name]:-0} + 1)); done
  line="run $run/$runs: $((SECONDS - start)) s, $(grep -Eo '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" || echo "no ctest summary")"
  echo "$line" | tee -a "$summary"
  for name in "${failed[@]}"; do echo "  failed: $name" | tee -a "$summary"; done
done
stop_load

{
  echo "== failures over $runs runs"
  if [ "${#failures[@]}" -eq 0 ]; then
    echo "   none"
  else
    for name in "${!failures[@]}"; do printf '   %3d/%d  %s\n' "${failures[$name]}" "$runs" "$name"; done | sort -rn
  fi
} | tee -a "$summary"
echo "stress-tests: logs and summary in $out"
[ "${#failures[@]}" -eq 0 ]
