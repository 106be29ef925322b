#!/usr/bin/env bash
# Runs one end-to-end test on a display of its own: a fresh Xvfb whose
# keyboard focus, synthetic input and idle time no other test shares, so the
# tests that type, click or wait for the user to be away run beside the
# others. The session's bus, keyring and HOME stay those of the caller.
#   own_display.sh <command> [args...]
set -uo pipefail

dir=$(mktemp -d "${TMPDIR:-/tmp}/vb-display.XXXXXX") || exit 1
Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp 5>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
child=
finish() {
  [ -n "$child" ] && kill "$child" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -rf "$dir"
}
trap finish EXIT
trap 'exit 143' TERM INT

for _ in $(seq 1 200); do
  [ -s "$dir/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.05
done
if ! [ -s "$dir/display" ]; then
  echo "own_display: Xvfb did not start" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi

DISPLAY=":$(head -n1 "$dir/display")" "$@" &
child=$!
wait "$child"
status=$?
child=
exit "$status"
