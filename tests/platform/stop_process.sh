# Sourced by the end-to-end shell tests.
# Ends background process <pid>: SIGTERM, then SIGKILL when it has not
# ended after the hang guard of wait_until (a zombie waits only for the
# reaping wait).
stop() {
  kill "$1" 2>/dev/null || return 0
  wait_until ended "$1" || true
  kill -9 "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# Waits until <command> [args...] succeeds, asking again every tenth of a
# second; fails when it still does not after $wait_limit seconds (120 unless
# set: a guard for a hang, far beyond what any load makes of a wait).
wait_until() {
  local end=$((SECONDS + ${wait_limit:-120}))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

# Whether process <pid> has ended: gone, or a zombie waiting for the reaping
# wait.
ended() {
  local s
  s=$(ps -o stat= -p "$1" 2>/dev/null) || return 0
  [ "${s:0:1}" = Z ]
}

# Gives the test a HOME, XDG folders and a private runtime folder of its own
# under <dir>.
private_home() {
  export HOME=$1/home XDG_DATA_HOME=$1/data XDG_CONFIG_HOME=$1/config XDG_CACHE_HOME=$1/cache
  export XDG_RUNTIME_DIR=$1/run
  mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}

# A temporary folder $tmp for the test, with its private home under it,
# removed at exit once the processes in $pid and $peers are stopped.
test_folder() {
  tmp=$(mktemp -d)
  pid=
  peers=
  trap end_test_folder EXIT
  private_home "$tmp"
}

end_test_folder() {
  local p
  for p in $peers $pid; do stop "$p"; done
  rm -rf "$tmp"
}
