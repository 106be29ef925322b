#!/usr/bin/env bash
# Runs a command inside a private desktop session: a fresh temporary HOME and
# XDG folders, an Xvfb display, a private D-Bus session bus with an unlocked
# gnome-keyring and a notification daemon (started by the bus on demand).
# Everything started here is stopped when the command ends.
#   scripts/with-session.sh <command> [args...]
set -euo pipefail

if [ "${VB_IN_SESSION:-}" != 1 ]; then
  tmp=$(mktemp -d /tmp/vb-session.XXXXXX)
  mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/runtime"
  chmod 700 "$tmp/runtime"
  # Xvfb picks a free display and names it on the descriptor we hand it, a
  # pipe that is read until that line comes or Xvfb ends (the end of the
  # pipe). The load stretches how long Xvfb takes; the limit is only for an
  # Xvfb that hangs.
  start_limit=120
  fifo="$tmp/displayfd"
  mkfifo "$fifo"
  Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp 5>"$fifo" 2>"$tmp/xvfb.log" &
  xvfb_pid=$!
  cleanup() {
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    rm -rf "$tmp"
  }
  trap cleanup EXIT
  no_session() {
    echo "with-session: the session did not start: $1; Xvfb's log:" >&2
    sed 's/^/  /' "$tmp/xvfb.log" >&2
    exit 1
  }
  number=""
  read_status=0
  exec 6<"$fifo"
  read -r -t "$start_limit" number <&6 || read_status=$?
  if [ "$read_status" -gt 128 ]; then
    no_session "Xvfb named no display within $start_limit s"
  elif [ "$read_status" -ne 0 ]; then
    # The end of the pipe: Xvfb ended without naming a display.
    xvfb_status=0
    wait "$xvfb_pid" || xvfb_status=$?
    no_session "Xvfb exited with status $xvfb_status before it named a display"
  fi
  exec 6<&-
  case "$number" in '' | *[!0-9]*) no_session "Xvfb named no display but \"$number\"" ;; esac
  display=":$number"
  # The notification daemon is started by the bus when a program first asks
  # for one, as desktops start theirs: until then a test may serve the name
  # with a stand-in of its own (tests/fakes/fake_notification_server.h).
  if command -v dunst >/dev/null 2>&1; then
    mkdir -p "$tmp/data/dbus-1/services"
    printf '#!/bin/sh\nexec %s >/dev/null 2>&1\n' "$(command -v dunst)" >"$tmp/notification-daemon"
    chmod +x "$tmp/notification-daemon"
    printf '[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=%s\n' "$tmp/notification-daemon" \
      >"$tmp/data/dbus-1/services/org.freedesktop.Notifications.service"
  fi
  status=0
  # LANGUAGE: the suites expect the Chinese interface of a new install, which
  # the program takes from the locale (glibc ignores LANGUAGE under C.UTF-8).
  env -i PATH="$PATH" LANG=C.UTF-8 LANGUAGE=zh_CN TERM="${TERM:-dumb}" \
    HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
    XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/runtime" DISPLAY="$display" \
    NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory GTK_A11Y=none WEBKIT_DISABLE_COMPOSITING_MODE=1 \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" LSAN_OPTIONS="${LSAN_OPTIONS:-}" \
    GTEST_OUTPUT="${GTEST_OUTPUT:-}" CTEST_OUTPUT_ON_FAILURE=1 VB_IN_SESSION=1 VB_SESSION_TMP="$tmp" \
    dbus-run-session -- "$0" "$@" || status=$?
  exit "$status"
fi

# Inside the private bus: unlock a keyring (the bus starts the notification
# daemon on demand). The command starts once the keyring serves its name on
# the bus, so that no test finds it missing or has the bus start a locked
# one in its place.
pids=()
stop_all() {
  local p i
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # A daemon cut short in its start may not end on SIGTERM: after a guard
  # it is killed.
  for p in "${pids[@]}"; do
    for ((i = 0; i < 100; i++)); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  # Services the bus activated on its own (portals, the notification
  # daemon) die with it.
}
trap stop_all EXIT
if command -v gnome-keyring-daemon >/dev/null 2>&1; then
  printf 'vbtest' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  keyring=$!
  pids+=("$keyring")
  for ((i = 0; i < 120; i++)); do
    gdbus wait --session --timeout 1 org.freedesktop.secrets >/dev/null 2>&1 && break
    kill -0 "$keyring" 2>/dev/null || { echo "with-session: gnome-keyring-daemon ended at its start" >&2; break; }
  done
fi
"$@"
