#!/usr/bin/env bash
# The launcher (the `vellumbrook` users start), against the real program:
# - it is linked to none of the desktop stack (GTK, WebKit);
# - with no instance running it becomes the program: the same process, which
#   names the launcher in its login item;
# - a later launch is handed over by the launcher itself: the program's
#   libraries are never loaded for it.
#   launcher_test.sh <path to the launcher>
set -euo pipefail
prog=$1
# shellcheck source=tests/platform/stop_process.sh
. "$(dirname "$0")/stop_process.sh"
test_folder
unset VELLUMBROOK_SERVICES
log=$XDG_DATA_HOME/Vellumbrook/logs/ombrelin.log
desktop='libgtk|libwebkit|libjavascriptcore'

if ldd "$prog" | grep -E "$desktop"; then echo "the launcher is linked to the desktop stack"; exit 1; fi

"$prog" >"$tmp/first.log" 2>&1 &
pid=$!
started() {
  grep -q "=== session start ===" "$log" 2>/dev/null && return 0
  kill -0 "$pid" 2>/dev/null || { echo "the program ended early:"; cat "$tmp/first.log"; exit 1; }
  return 1
}
wait_until started || true
grep -q "=== session start ===" "$log" || { echo "the program did not start its log"; exit 1; }
program=$(readlink "/proc/$pid/exe")
[ "$(basename "$(dirname "$program")")" = vellumbrook ] && [ "$program" != "$(readlink -f "$prog")" ] || {
  echo "process $pid is $program, not the program"; exit 1; }
entry=$XDG_CONFIG_HOME/autostart/app.ombrelin.desktop.desktop
wait_until test -f "$entry" || true
launcher=$(readlink -f "$prog")
grep -qxF -e "Exec=$launcher --minimized" -e "Exec=\"$launcher\" --minimized" "$entry" || {
  echo "the login item does not start the launcher:"; cat "$entry" 2>/dev/null; exit 1; }

LD_DEBUG=libs timeout 120 "$prog" --settings >"$tmp/second.log" 2>&1 || {
  echo "second launch failed ($?):"; tail -n 20 "$tmp/second.log"; exit 1; }
if grep -E "calling init: .*($desktop)" "$tmp/second.log"; then echo "the second launch loaded the program"; exit 1; fi
handed="single-instance: a later launch handed over 1 argument"
wait_until grep -q "$handed" "$log" || true
grep -q "$handed" "$log" || { echo "the running instance did not get the launch:"; cat "$log"; exit 1; }
kill -0 "$pid" 2>/dev/null || { echo "the program died:"; cat "$tmp/first.log"; exit 1; }
echo ok
