#!/usr/bin/env bash
# Builds Vellumbrook and starts it on this display against the project's own
# loopback fakes (cloud API with a demo account, messaging page, translation
# and exchange-rate services), for trying and reviewing the program without
# outside services. Data folder, HOME, XDG folders and keyring are throwaway
# ones under a temporary folder: the user's own data is never touched, and
# everything started here stops when the program ends.
#   scripts/try.sh [program arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

if [ "${VB_TRIAL_INSIDE:-}" = 1 ]; then
  # Inside the private session bus: a keyring of this trial only, then the
  # launcher, which starts the fakes and the program and stops the fakes.
  keyring=
  stop_keyring() { if [ -n "$keyring" ]; then kill "$keyring" 2>/dev/null || true; wait "$keyring" 2>/dev/null || true; fi; }
  trap stop_keyring EXIT
  if command -v gnome-keyring-daemon >/dev/null 2>&1; then
    printf 'trial' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    keyring=$!
  fi
  status=0
  "$here/build/tests/platform/vb_trial" "$here/build/vellumbrook" "$VB_TRIAL_DIR/work" "$@" || status=$?
  exit "$status"
fi

if [ -z "${DISPLAY:-}" ]; then
  echo "try.sh: no display (DISPLAY is not set); the program needs an X11 display" >&2
  exit 1
fi
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" trial

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vellumbrook-trial.XXXXXX")
cleanup() { rm -rf "$tmp"; }
trap cleanup EXIT
mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/runtime" "$tmp/work"
chmod 700 "$tmp" "$tmp/runtime"
status=0
env -u HTTP_PROXY -u HTTPS_PROXY -u http_proxy -u https_proxy -u ALL_PROXY -u all_proxy \
  -u DBUS_SESSION_BUS_ADDRESS -u VELLUMBROOK_SERVICES \
  HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache" \
  XDG_RUNTIME_DIR="$tmp/runtime" GSETTINGS_BACKEND=memory VB_TRIAL_INSIDE=1 VB_TRIAL_DIR="$tmp" \
  dbus-run-session -- "$here/scripts/try.sh" "$@" || status=$?
exit "$status"
