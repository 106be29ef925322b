#!/usr/bin/env bash
# Installs the desktop entry and the icon of a built program into the user's
# XDG data folder, so that menus list it and whatsapp:// links can be routed
# to it.
#   scripts/install-desktop-entry.sh <path to vellumbrook>
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
prog=$(realpath "$1")
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
apps="$data_home/applications"
icons="$data_home/icons/hicolor/128x128/apps"
mkdir -p "$apps" "$icons"

# Exec quoting of desktop entries: the path in double quotes,
# with '"', '`', '$' and '\' escaped by a backslash (and the backslashes then
# doubled once more, as the value is itself a string).
quoted=$(printf '%s' "$prog" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g')
tmp=$(mktemp "$apps/.vellumbrook.XXXXXX")
VB_EXEC="\"$quoted\"" awk '{
  i = index($0, "@VB_EXEC@")
  if (i) $0 = substr($0, 1, i - 1) ENVIRON["VB_EXEC"] substr($0, i + 9)
  print
}' "$here/data/vellumbrook.desktop.in" >"$tmp"
chmod 0644 "$tmp"
mv -f "$tmp" "$apps/app.ombrelin.desktop.desktop"
install -m 0644 "$here/settings-ui/icons/128x128.png" "$icons/app.ombrelin.desktop.png"
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database -q "$apps" || true
fi
