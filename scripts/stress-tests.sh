#!/usr/bin/env bash
# Runs the whole native suite of the ASan tree several times on two cores
# that a load keeps busy, as a loaded CI machine runs it, and reports each
# test that failed with how often, and each test's longest time against its
# time limit. Not part of CI: it finds the tests that wait for one of two
# orders the program does not promise, or for a fixed instant, which pass
# on an idle machine, and the tests whose time follows the load so closely
# that a loaded machine takes them to their limit.
#   scripts/stress-tests.sh [runs] [ctest arguments...]
# Build the tree first (scripts/build.sh asan). Every run takes place in a
# private session (scripts/with-session.sh), ctest and every process it
# starts pinned to the cores VB_STRESS_CORES (default 0,1) with as many
# tests at once, beside VB_STRESS_LOAD (default 2) busy loops pinned to the
# same cores. A test's limit is its TIMEOUT property, else ctest's default
# (--timeout, 300 s unless the arguments say otherwise); every test that
# took more than half its limit in any run is named. A test's time is
# ctest's time of its whole command: for a test that starts a session of its
# own (tests/platform/own_session.sh) that includes the session's start. A
# session that did not start (scripts/with-session.sh said so in a test's
# output, or in the run's own) is named with its test. The console output
# of each run, the failing tests' lines and the summary (the runs, the
# failures, the sessions that did not start, the slow tests and the table of
# every test's longest time) are kept under build-asan/stress/<time>/; the
# last line names it. The status is 0 when no test failed (a test or run
# whose session did not start failed) and none took more than half its
# limit.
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

command -v python3 >/dev/null || { echo "stress-tests: python3 is missing" >&2; exit 2; }
# ctest's limit for a test without a TIMEOUT property: this script's, or
# the last --timeout of the arguments.
default_limit=300
prev=""
for arg in "$@"; do
  [ "$prev" = --timeout ] && default_limit=$arg
  prev=$arg
done

out="$tree/stress/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$out"
# Every test the arguments select, with its properties (TIMEOUT among them).
ctest --test-dir "$tree" --show-only=json-v1 "$@" >"$out/tests.json" 2>"$out/tests.err" ||
  { echo "stress-tests: ctest cannot list the tests (see $out/tests.err)" >&2; exit 2; }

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
declare -A failures=() unstarted=()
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
    ctest --test-dir "$tree" --output-on-failure -j"$ncores" --timeout "$default_limit" "$@" >"$log" 2>&1 &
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
  # with-session's words when a session did not start, in the output ctest
  # shows after the line of the test it belongs to (before the first test:
  # the run's own session).
  mapfile -t no_session < <(awk '
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / { name = $0; sub(/^[^:]*: /, "", name); sub(/ .*/, "", name) }
    /^with-session: the session did not start/ { print (name == "" ? "(the run'"'"'s own session)" : name) }' "$log")
  for name in "${no_session[@]}"; do
    unstarted[$name]=$((${unstarted[$name]:-0} + 1))
    echo "  session did not start: $name" | tee -a "$summary"
  done
done
stop_load

{
  echo "== failures over $runs runs"
  if [ "${#failures[@]}" -eq 0 ]; then
    echo "   none"
  else
    for name in "${!failures[@]}"; do printf '   %3d/%d  %s\n' "${failures[$name]}" "$runs" "$name"; done | sort -rn
  fi
  echo "== sessions that did not start over $runs runs"
  if [ "${#unstarted[@]}" -eq 0 ]; then
    echo "   none"
  else
    for name in "${!unstarted[@]}"; do printf '   %3d/%d  %s\n' "${unstarted[$name]}" "$runs" "$name"; done | sort -rn
  fi
} | tee -a "$summary"

# Each test's longest time over the runs (from ctest's line of each test:
# "<i>/<n> Test #<k>: <name> .... Passed   12.34 sec") against its limit,
# the largest share of its limit first. The whole table goes to the
# summary; the console shows the tests over half their limit and the ten
# slowest.
slow=0
python3 - "$out/tests.json" "$default_limit" "$runs" "$summary" "$out"/run-*.log <<'PY' || slow=$?
import json, re, sys

tests_json, default_limit, runs, summary, *logs = sys.argv[1:]
default_limit = float(default_limit)
limits = {}
for test in json.load(open(tests_json)).get("tests", []):
    limit = default_limit
    for prop in test.get("properties", []):
        if prop.get("name") == "TIMEOUT" and float(prop.get("value", 0)) > 0:
            limit = float(prop["value"])
    # A parameterised test's name carries its parameter after spaces
    # ("Way/T.Name/0  # GetParam() = ..."); the run's lines name it without.
    limits[test["name"].split()[0]] = limit

line = re.compile(r"^\s*\d+/\d+ Test\s+#\d+: (\S+) .*?(\d+(?:\.\d+)?) sec\s*$")
longest, seen = {}, {}
for log in logs:
    with open(log, errors="replace") as f:
        for text in f:
            m = line.match(text)
            if m:
                name, secs = m.group(1), float(m.group(2))
                longest[name] = max(longest.get(name, 0.0), secs)
                seen[name] = seen.get(name, 0) + 1

def share(name):
    return longest[name] / limits.get(name, default_limit)

rows = sorted(longest, key=lambda n: (-share(n), n))
table = ["== longest time of each test over %s runs against its limit"
         " (a test's whole command, its own session's start included)" % runs,
         "   longest    limit  share  runs  test"]
for name in rows:
    table.append("   %7.1f s %5.0f s  %4.0f%%  %4d  %s"
                 % (longest[name], limits.get(name, default_limit), 100 * share(name), seen[name], name))
over = [n for n in rows if share(n) > 0.5]
report = ["== more than half their limit: %d of %d tests" % (len(over), len(rows))]
report += ["   %s: %.1f s of %.0f s" % (n, longest[n], limits.get(n, default_limit)) for n in over]
if not over:
    report.append("   none")
print("\n".join(report + table[:12] + (["   ... (%d more in the summary)" % (len(table) - 12)] if len(table) > 12 else [])))
with open(summary, "a") as f:
    f.write("\n".join(report + table) + "\n")
sys.exit(3 if over else 0)
PY
case "$slow" in 0 | 3) ;; *) echo "stress-tests: the table of times could not be made (status $slow)" >&2 ;; esac
echo "stress-tests: logs and summary in $out"
[ "${#failures[@]}" -eq 0 ] && [ "$slow" -eq 0 ]
