#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite: lint and the
# JavaScript tests (Node's test runner), then the native tests (unit and end
# to end) under AddressSanitizer/UBSan inside a private Xvfb + D-Bus session,
# then the parsers' fuzz harnesses (tests/fuzz).
# Only the ASan tree is built: it holds the program, its web-process extension
# and every test. The release tree and the benchmarks are built by run.sh and
# bench.sh. The time of each stage is printed at the end, pass or fail.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

stage_names=()
stage_secs=()
stage_start=$SECONDS
current=""
begin_stage() {
  end_stage
  current=$1
  stage_start=$SECONDS
  echo "== $1"
}
end_stage() {
  if [ -n "$current" ]; then
    stage_names+=("$current")
    stage_secs+=($((SECONDS - stage_start)))
    current=""
  fi
}
print_stages() {
  local status=$?
  end_stage
  echo "== stage times"
  local i
  for i in "${!stage_names[@]}"; do
    printf '   %-32s %5d s\n' "${stage_names[$i]}" "${stage_secs[$i]}"
  done
  printf '   %-32s %5d s\n' "total" "$SECONDS"
  return "$status"
}
trap print_stages EXIT

begin_stage "install"
"$here/scripts/install-deps.sh"

begin_stage "lint and JavaScript tests"
npx --no-install eslint --max-warnings=0 --no-error-on-unmatched-pattern page-scripts settings-ui src/platform/js tests/js tests/fixtures
mapfile -t js_tests < <(find tests/js -name '*.test.js' 2>/dev/null | sort)
# One test file a core: the runner's default leaves one core idle.
if ((${#js_tests[@]})); then node --test --test-concurrency="$(nproc)" "${js_tests[@]}"; fi

begin_stage "native build (ASan + UBSan)"
"$here/scripts/build.sh" asan

begin_stage "native tests"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
"$here/scripts/with-session.sh" ctest --test-dir "$here/build-asan" --output-on-failure -j"$(nproc)" --timeout 300

begin_stage "fuzz (regression corpus, fixed runs)"
"$here/scripts/fuzz.sh"
