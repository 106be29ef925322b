#!/usr/bin/env bash
# Launches of the real program that cannot start end at once with exit
# status 101 and their one-line message: a services file it cannot use, a
# data folder it cannot make. With a display, the message is also shown in a
# dialog, which a termination signal closes.
#   startup_refusals_test.sh <path to vellumbrook>
set -euo pipefail
prog=$1
# shellcheck source=tests/platform/stop_process.sh
. "$(dirname "$0")/stop_process.sh"
test_folder
export VELLUMBROOK_SERVICES=$tmp/services.json

# <services file text> <expected part of the message>
cases=(
  '{"messaging_origin": ""}|messaging_origin: "" is not an http or https address'
  '{"messaging_origin": "web.example.test"}|messaging_origin: "web.example.test" is not an http or https address'
  '{"messaging_origin": "javascript:alert(1)"}|is not an http or https address'
  '{"cloud_api_base": "https://a.test", "cloud_api_base": "https://b.test"}|duplicate key "cloud_api_base"'
  '{"messaging_tls_certificate": "/nonexistent/cert.pem"}|the file /nonexistent/cert.pem does not exist'
  '{"messaging_main_domain": "exa mple.test"}|is not a host name'
)
refused() {  # <expected message part>
  local status=0
  timeout 120 env -u DISPLAY -u WAYLAND_DISPLAY "$prog" >"$tmp/out.log" 2>&1 || status=$?
  [ "$status" = 101 ] || { echo "ended with $status, not 101:"; cat "$tmp/out.log"; exit 1; }
  [ "$(wc -l <"$tmp/out.log")" = 1 ] || { echo "not one line:"; cat "$tmp/out.log"; exit 1; }
  grep -qF -- "$1" "$tmp/out.log" || { echo "expected \"$1\" in:"; cat "$tmp/out.log"; exit 1; }
  echo "refused: $(cat "$tmp/out.log")"
}
for c in "${cases[@]}"; do
  printf '%s' "${c%%|*}" >"$VELLUMBROOK_SERVICES"
  refused "${c#*|}"
done

# A data folder that cannot be made.
echo '{}' >"$VELLUMBROOK_SERVICES"
rm -rf "$XDG_DATA_HOME/app.ombrelin.desktop"
touch "$XDG_DATA_HOME/app.ombrelin.desktop"
refused "cannot use its data folder"
rm "$XDG_DATA_HOME/app.ombrelin.desktop"

# With a display, the refusal is shown in a dialog until the user closes it.
if [ -n "${DISPLAY:-}" ]; then
  echo '{"messaging_origin": ""}' >"$VELLUMBROOK_SERVICES"
  "$prog" >"$tmp/dialog.log" 2>&1 &
  pid=$!
  # Other tests may share the display: only a window of this process counts.
  dialog_shown() {
    local id
    for id in $(xwininfo -root -tree 2>/dev/null | awk '/"Vellumbrook"/ {print $1}'); do
      xprop -id "$id" _NET_WM_PID 2>/dev/null | grep -q "= $pid\$" &&
        xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable" && return 0
    done
    return 1
  }
  # Until it shows or the program ends without it.
  shown_or_gone() { dialog_shown || ! kill -0 "$pid" 2>/dev/null; }
  wait_until shown_or_gone || true
  dialog_shown || { echo "no dialog:"; cat "$tmp/dialog.log"; exit 1; }
  kill -0 "$pid" 2>/dev/null || { echo "the program did not wait for the dialog"; exit 1; }
  grep -q "messaging_origin" "$tmp/dialog.log" || { echo "no message on standard error"; exit 1; }
  echo "dialog shown"
  # A termination signal closes it as its button does: the refusal's status.
  kill -TERM "$pid"
  wait_until ended "$pid" || { echo "the dialog stayed after a signal"; exit 1; }
  status=0
  wait "$pid" || status=$?
  pid=
  [ "$status" = 101 ] || { echo "the dialog ended with $status on a signal, not 101:"; cat "$tmp/dialog.log"; exit 1; }
  echo "dialog closed on a signal"
fi
echo ok
