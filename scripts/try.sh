#!/usr/bin/env bash
# Builds Vellumbrook and starts it on this display against the project's own
# loopback fakes (cloud API with a demo account, messaging page, translation
# and exchange-rate services), for trying and reviewing the program without
# outside services. Data folder, HOME, XDG folders and keyring are throwaway
# ones under a temporary folder: the user's own data is never touched. When
# the program ends (its own quit, Ctrl+C, SIGTERM), everything started here
# stops and the folder is removed.
#   scripts/try.sh [program arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

if [ -z "${DISPLAY:-}" ]; then
  echo "try.sh: no display (DISPLAY is not set); the program needs an X11 display" >&2
  exit 1
fi
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" trial

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vellumbrook-trial.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/runtime"
chmod 700 "$tmp" "$tmp/runtime"
# The launcher owns the folder from here on: it starts the session bus, the
# keyring, the fakes and the program, passes Ctrl+C and SIGTERM on to the
# program, waits for every process of the trial and removes the folder.
exec env -u HTTP_PROXY -u HTTPS_PROXY -u http_proxy -u https_proxy -u ALL_PROXY -u all_proxy \
  -u DBUS_SESSION_BUS_ADDRESS -u VELLUMBROOK_SERVICES \
  HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache" \
  XDG_RUNTIME_DIR="$tmp/runtime" GSETTINGS_BACKEND=memory \
  "$here/build/tests/platform/vb_trial" "$here/build/vellumbrook" "$tmp" "$@"
