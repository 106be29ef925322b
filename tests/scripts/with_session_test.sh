#!/usr/bin/env bash
# The session of scripts/with-session.sh waits for its Xvfb as long as Xvfb
# takes to name its display, and gives up as soon as Xvfb ends without
# naming one, with what Xvfb said and its exit status; its command starts
# once the keyring serves its name. Stand-ins on PATH:
#   slow     Xvfb names its display only after 8 s (the real Xvfb, started
#            late): the session starts and the command runs in it;
#   failing  Xvfb says why and exits with status 7 at once: the failure is
#            its end, not a wait that ran out, and shows both;
#   keyring  the keyring daemon starts 3 s late (the real one): the command
#            finds the keyring's name served on the session bus.
#   with_session_test.sh <with-session.sh> slow|failing|keyring
set -euo pipefail
script=$1
case=$2
real=$(command -v Xvfb) || { echo "Xvfb is missing"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"
case "$case" in
  slow) printf '#!/bin/sh\nsleep 8\nexec %s "$@"\n' "$real" >"$tmp/bin/Xvfb" ;;
  failing) printf '#!/bin/sh\necho "stand-in Xvfb: no room for a display" >&2\nexit 7\n' >"$tmp/bin/Xvfb" ;;
  keyring)
    keyring=$(command -v gnome-keyring-daemon) || { echo "gnome-keyring-daemon is missing"; exit 1; }
    printf '#!/bin/sh\nsleep 3\nexec %s "$@"\n' "$keyring" >"$tmp/bin/gnome-keyring-daemon" ;;
  *) echo "usage: $0 <with-session.sh> slow|failing|keyring"; exit 2 ;;
esac
chmod +x "$tmp/bin/"*
# The command: whether the keyring's name has an owner on the session bus
# (asking does not start a service for it).
# shellcheck disable=SC2016 # $DISPLAY is the session's, expanded there
command='echo "the command ran on $DISPLAY"'
if [ "$case" = keyring ]; then
  command='dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets'
fi

status=0
start=${EPOCHREALTIME/./}
# Not inside this run's session, if any: the script starts one of its own.
out=$(VB_IN_SESSION='' PATH="$tmp/bin:$PATH" "$script" sh -c "$command" 2>&1) || status=$?
took_ms=$(((${EPOCHREALTIME/./} - start) / 1000))
echo "$out"
echo "status $status after $took_ms ms"
if [ "$case" = keyring ]; then
  [ "$status" -eq 0 ] || { echo "FAIL: the session did not start"; exit 1; }
  grep -q 'boolean true' <<<"$out" || { echo "FAIL: the command started before the keyring served its name"; exit 1; }
elif [ "$case" = slow ]; then
  [ "$status" -eq 0 ] || { echo "FAIL: the session did not start"; exit 1; }
  grep -Eq '^the command ran on :[0-9]+$' <<<"$out" || { echo "FAIL: the command did not run on a display"; exit 1; }
else
  [ "$status" -ne 0 ] || { echo "FAIL: a session without a display counted as started"; exit 1; }
  grep -q "stand-in Xvfb: no room for a display" <<<"$out" || { echo "FAIL: Xvfb's words are not shown"; exit 1; }
  grep -q "status 7" <<<"$out" || { echo "FAIL: Xvfb's exit status is not shown"; exit 1; }
  # Once Xvfb has ended nothing is left to wait for: the failure is its end,
  # not a wait for a display that ran out.
  grep -q "Xvfb exited with status 7 before it named a display" <<<"$out" ||
    { echo "FAIL: the failure is not Xvfb's end"; exit 1; }
fi
