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
