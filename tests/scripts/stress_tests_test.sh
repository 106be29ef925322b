#!/usr/bin/env bash
# scripts/stress-tests.sh on a stand-in ctest, without a display or a load:
# its status and its summary for runs of tests that stay within half their
# limit, go past it (with and without a TIMEOUT of their own), fail, or
# whose session does not start (the real with-session.sh beside an Xvfb
# that exits at once), and of a run whose own session does not start.
#   stress_tests_test.sh <stress-tests.sh> <with-session.sh>
set -euo pipefail
stress=$(realpath "$1")
with_session=$(realpath "$2")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The stand-in ctest reads the plan in $FAKE_PLAN, one test a line:
#   <name> <TIMEOUT or -> <run 1> <run 2> ...
# a run is the test's time in seconds, "!" after it when it fails there, "?"
# when its session does not start there.
mkdir "$tmp/bin" "$tmp/no-xvfb"
cat >"$tmp/bin/ctest" <<'CTEST'
#!/usr/bin/env bash
set -euo pipefail
dir=
list=
prev=
for arg in "$@"; do
  [ "$prev" = --test-dir ] && dir=$arg
  [ "$arg" = --show-only=json-v1 ] && list=1
  prev=$arg
done
if [ -n "$list" ]; then
  sep=
  printf '{"kind": "ctestInfo", "version": {"major": 1, "minor": 0}, "tests": ['
  while read -r name limit _; do
    props=
    [ "$limit" = - ] || props="{\"name\": \"TIMEOUT\", \"value\": $limit}"
    # A parameterised test is listed with its parameter after its name.
    param=
    case "$name" in */[0-9]) param="  # GetParam() = ${name##*/}" ;; esac
    printf '%s{"name": "%s%s", "properties": [%s]}' "$sep" "$name" "$param" "$props"
    sep=", "
  done <"$FAKE_PLAN"
  echo ']}'
  exit 0
fi
run=$(($(cat "$FAKE_RUNS" 2>/dev/null || echo 0) + 1))
echo "$run" >"$FAKE_RUNS"
mapfile -t plan <"$FAKE_PLAN"
mkdir -p "$dir/Testing/Temporary"
failed=0
i=0
for entry in "${plan[@]}"; do
  read -r -a f <<<"$entry"
  i=$((i + 1))
  took=${f[$((run + 1))]}
  case "$took" in
    *'?')
      printf '%d/%d Test #%d: %s ....***Failed  %s sec\n' "$i" "${#plan[@]}" "$i" "${f[0]}" "${took%?}"
      VB_IN_SESSION='' PATH="$FAKE_NO_XVFB:$PATH" "$FAKE_WITH_SESSION" true 2>&1 || true ;;
    *'!')
      printf '%d/%d Test #%d: %s ....***Failed  %s sec\nthe output of %s\n' "$i" "${#plan[@]}" "$i" "${f[0]}" "${took%?}" "${f[0]}" ;;
    *) printf '%d/%d Test #%d: %s ....   Passed  %s sec\n' "$i" "${#plan[@]}" "$i" "${f[0]}" "$took" ;;
  esac
  case "$took" in *'?' | *'!') echo "$i:${f[0]}" >>"$dir/Testing/Temporary/LastTestsFailed.log"; failed=$((failed + 1)) ;; esac
done
echo "$(((i - failed) * 100 / i))% tests passed, $failed tests failed out of $i"
[ "$failed" -eq 0 ] || exit 8
CTEST
chmod +x "$tmp/bin/ctest"
printf '#!/bin/sh\necho "no display here" >&2\nexit 1\n' >"$tmp/no-xvfb/Xvfb"
chmod +x "$tmp/no-xvfb/Xvfb"

fails=0
# check <case> <want status: 0 or failure> <plan> <line the summary holds>...
check() {
  local name=$1 want=$2 plan=$3
  shift 3
  local root="$tmp/$name"
  mkdir -p "$root/scripts" "$root/build-asan"
  cp "$stress" "$root/scripts/stress-tests.sh"
  # The run's own session: none (no display needed), or the real one that
  # cannot start when $outer is "no-xvfb".
  if [ "${outer:-}" = no-xvfb ]; then
    cp "$with_session" "$root/scripts/with-session.sh"
  else
    printf '#!/bin/sh\nexec "$@"\n' >"$root/scripts/with-session.sh"
    chmod +x "$root/scripts/with-session.sh"
  fi
  : >"$root/build-asan/CTestTestfile.cmake"
  echo "$plan" >"$root/plan"
  local status=0
  local path="$tmp/bin:$PATH"
  [ "${outer:-}" = no-xvfb ] && path="$tmp/no-xvfb:$path"
  PATH="$path" FAKE_PLAN="$root/plan" FAKE_RUNS="$root/runs" FAKE_NO_XVFB="$tmp/no-xvfb" \
    FAKE_WITH_SESSION="$with_session" VB_IN_SESSION="" VB_STRESS_LOAD=0 VB_STRESS_CORES="$(taskset -pc $$ | sed 's/.*: //')" \
    "$root/scripts/stress-tests.sh" 2 >"$root/out" 2>&1 || status=$?
  local summary
  summary=$(tr -s ' ' <"$root"/build-asan/stress/*/summary.txt 2>/dev/null || true)
  if { [ "$want" = 0 ] && [ "$status" -ne 0 ]; } || { [ "$want" != 0 ] && [ "$status" -eq 0 ]; }; then
    echo "FAIL $name: status $status, want $want"
    fails=$((fails + 1))
  fi
  local line
  for line in "$@"; do
    if ! grep -qxF -- "$line" <<<"$summary"; then
      echo "FAIL $name: the summary lacks \"$line\""
      fails=$((fails + 1))
    fi
  done
  echo "== $name (status $status):"
  cat "$root/out"
}

check within-half 0 "$(printf 'A.within - 20 149\nB.within 100 49 10')" \
  "== more than half their limit: 0 of 2 tests" \
  " 149.0 s 300 s 50% 2 A.within" \
  " 49.0 s 100 s 49% 2 B.within"
check past-half failure "$(printf 'A.ok 100 10 20\nB.past 100 51 10\nC.past - 151 10')" \
  "== more than half their limit: 2 of 3 tests" \
  " B.past: 51.0 s of 100 s" \
  " C.past: 151.0 s of 300 s" \
  " 51.0 s 100 s 51% 2 B.past"
check parameterised failure "$(printf 'A.ok 100 10 20\nWay/B.param/0 100 60 10')" \
  "== more than half their limit: 1 of 2 tests" \
  " Way/B.param/0: 60.0 s of 100 s"
check failing failure "$(printf 'A.ok 100 10 20\nB.fails 100 3 4!')" \
  " failed: B.fails" \
  " 1/2 B.fails" \
  "== more than half their limit: 0 of 2 tests"
check no-session failure "$(printf 'A.ok 100 10 20\nB.nosession 100 1? 1?')" \
  " session did not start: B.nosession" \
  "== sessions that did not start over 2 runs" \
  " 2/2 B.nosession"
outer=no-xvfb check own-session failure "A.ok 100 10 20" \
  " session did not start: (the run's own session)" \
  " 2/2 (the run's own session)"
[ "$fails" -eq 0 ]
