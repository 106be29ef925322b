# Sourced by the end-to-end shell tests.
# Ends background process <pid>: SIGTERM, then SIGKILL when it is still
# there after 10 s (a zombie waits only for the reaping wait).
stop() {
  kill "$1" 2>/dev/null || return 0
  local s
  for _ in $(seq 1 100); do
    s=$(ps -o stat= -p "$1" 2>/dev/null) || break
    [ "${s:0:1}" = Z ] && break
    sleep 0.1
  done
  kill -9 "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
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
