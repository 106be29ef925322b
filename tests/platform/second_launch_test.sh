#!/usr/bin/env bash
# The real program, launched twice: the second launch hands its arguments to
# the running instance and ends at once, and the first keeps running.
#   second_launch_test.sh <path to vellumbrook>
set -euo pipefail
prog=$1
tmp=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache
export XDG_RUNTIME_DIR=$tmp/run
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset VELLUMBROOK_SERVICES

"$prog" >"$tmp/first.log" 2>&1 &
pid=$!
sock="$XDG_RUNTIME_DIR/app.ombrelin.desktop.sock"
for _ in $(seq 1 200); do
  [ -S "$sock" ] && break
  kill -0 "$pid" 2>/dev/null || { echo "first instance ended early:"; cat "$tmp/first.log"; exit 1; }
  sleep 0.1
done
[ -S "$sock" ] || { echo "first instance never listened on $sock"; exit 1; }

start=$(date +%s%N)
timeout 20 "$prog" --settings "whatsapp://send?phone=15550001111" >"$tmp/second.log" 2>&1 || {
  echo "second launch failed ($?):"; cat "$tmp/second.log"; exit 1; }
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
echo "second launch ended after ${elapsed_ms} ms"
kill -0 "$pid" 2>/dev/null || { echo "first instance died:"; cat "$tmp/first.log"; exit 1; }
grep -q "=== session start ===" "$XDG_DATA_HOME/Vellumbrook/logs/ombrelin.log" || {
  echo "first instance did not start its log"; exit 1; }
echo ok
