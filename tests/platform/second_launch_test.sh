#!/usr/bin/env bash
# The real program, launched again while it runs:
# - a later launch hands its arguments to the running instance and ends;
# - one whose arguments are too long to hand over is refused with a message;
# - one made while idle peers hold the instance's socket still gets through.
# A broken window-state file met at start is set aside and logged.
# Exactly one instance runs throughout, and its log is never emptied again.
#   second_launch_test.sh <path to vellumbrook> <path to idle_clients>
set -euo pipefail
prog=$1
idle=$2
# shellcheck source=tests/platform/stop_process.sh
. "$(dirname "$0")/stop_process.sh"
test_folder
unset VELLUMBROOK_SERVICES
log=$XDG_DATA_HOME/Vellumbrook/logs/ombrelin.log
# A broken window-state file: set aside and logged, not silently replaced.
mkdir -p "$XDG_DATA_HOME/app.ombrelin.desktop"
echo '{"shell": [' >"$XDG_DATA_HOME/app.ombrelin.desktop/.window-state.json"

"$prog" >"$tmp/first.log" 2>&1 &
pid=$!
sock=
listening() {
  sock=$(ls "$XDG_RUNTIME_DIR"/app.ombrelin.desktop-*.sock 2>/dev/null | head -n1 || true)
  [ -n "$sock" ] && grep -q "=== session start ===" "$log" 2>/dev/null && return 0
  kill -0 "$pid" 2>/dev/null || { echo "first instance ended early:"; cat "$tmp/first.log"; exit 1; }
  return 1
}
wait_until listening || true
[ -S "$sock" ] || { echo "first instance never listened in $XDG_RUNTIME_DIR"; exit 1; }
grep -q "=== session start ===" "$log" || { echo "first instance did not start its log"; exit 1; }
wait_until grep -q "window-state: .window-state.json could not be read" "$log" || true
grep -q "window-state: .window-state.json could not be read (.*); set aside as .window-state.json.rejected-" "$log" || {
  echo "the broken window-state file was not logged:"; cat "$log"; exit 1; }
echo "session marker" >>"$log"

still_one() {
  kill -0 "$pid" 2>/dev/null || { echo "first instance died:"; cat "$tmp/first.log"; exit 1; }
  [ "$(grep -c "=== session start ===" "$log")" = 1 ] && grep -q "session marker" "$log" || {
    echo "the log was started again:"; cat "$log"; exit 1; }
}

start=$(date +%s%N)
timeout 120 "$prog" --settings "whatsapp://send?phone=15550001111" >"$tmp/second.log" 2>&1 || {
  echo "second launch failed ($?):"; cat "$tmp/second.log"; exit 1; }
echo "second launch ended after $(( ($(date +%s%N) - start) / 1000000 )) ms"
still_one
handed="single-instance: a later launch handed over"
wait_until grep -q "$handed 2 argument" "$log" || true
grep -q "$handed 2 argument" "$log" || {
  echo "the running instance did not get the link:"; cat "$log"; exit 1; }

# Arguments too long to hand over: refused whole, with a message (no display,
# so no dialog waits for a click).
big=$(head -c 100000 /dev/zero | tr '\0' a)
args=()
for _ in $(seq 1 12); do args+=("$big"); done
status=0
timeout 120 env -u DISPLAY -u WAYLAND_DISPLAY "$prog" "${args[@]}" >"$tmp/third.log" 2>&1 || status=$?
[ "$status" = 101 ] || { echo "oversized launch ended with $status:"; head -c 2000 "$tmp/third.log"; exit 1; }
grep -q "too long to hand over" "$tmp/third.log" || { echo "no message:"; head -c 2000 "$tmp/third.log"; exit 1; }
still_one

# Idle peers on the socket: a later launch still gets through at once.
"$idle" "$sock" 24 60 >"$tmp/idle.log" 2>&1 &
peers=$!
wait_until grep -q holding "$tmp/idle.log" || true
grep -q holding "$tmp/idle.log" || { echo "idle peers did not connect:"; cat "$tmp/idle.log"; exit 1; }
start=$(date +%s%N)
timeout 120 env -u DISPLAY -u WAYLAND_DISPLAY "$prog" "whatsapp://send?phone=15550002222" >"$tmp/fourth.log" 2>&1 || {
  echo "launch beside idle peers failed ($?):"; cat "$tmp/fourth.log"; exit 1; }
echo "launch beside idle peers ended after $(( ($(date +%s%N) - start) / 1000000 )) ms"
still_one
wait_until grep -q "$handed 1 argument" "$log" || true
grep -q "$handed 1 argument" "$log" || { echo "the launch beside idle peers was lost:"; cat "$log"; exit 1; }
[ "$(grep -c "$handed" "$log")" = 2 ] || { echo "the oversized launch got through:"; cat "$log"; exit 1; }
echo ok
