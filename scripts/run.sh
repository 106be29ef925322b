#!/usr/bin/env bash
# Installs what is missing, builds and starts Vellumbrook.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" release   # the program and its extension only
"$here/scripts/install-desktop-entry.sh" "$here/build/vellumbrook"
exec "$here/build/vellumbrook" "$@"
