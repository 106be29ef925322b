#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite: lint and the
# JavaScript tests (Node's test runner), then the native tests (unit and end
# to end) under AddressSanitizer/UBSan inside a private Xvfb + D-Bus session.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
"$here/scripts/install-deps.sh"

echo "== lint and JavaScript tests"
npx --no-install eslint --max-warnings=0 --no-error-on-unmatched-pattern page-scripts settings-ui src/platform/js tests/js tests/fixtures
mapfile -t js_tests < <(find tests/js -name '*.test.js' 2>/dev/null | sort)
if ((${#js_tests[@]})); then node --test "${js_tests[@]}"; fi

echo "== native build (ASan + UBSan)"
"$here/scripts/build.sh" asan
echo "== native build (release, for the program and the benchmarks)"
"$here/scripts/build.sh" release

echo "== native tests"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
"$here/scripts/with-session.sh" ctest --test-dir "$here/build-asan" --output-on-failure -j"$(nproc)" --timeout 300
