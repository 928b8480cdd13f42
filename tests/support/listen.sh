# Sourced by script tests that start a server on a free loopback port. The
# port may be taken by another test before the server binds it, and
# something answering on it proves nothing: the server counts as started
# once it listens there itself (portowner.py). When it ends first, or
# another process listens there, it is started again on another port.
#
#   listen_on_free_port CMD ARG...   (an ARG "{port}" becomes the port)
#
# runs CMD in the background and sets listen_port and listen_pid; returns 1
# when five ports failed or the server did not listen within about 30 s.

listen_on_free_port() {
  local owner attempt tries rc a
  local -a args
  owner="$(dirname "${BASH_SOURCE[0]}")/portowner.py"
  for attempt in 1 2 3 4 5; do
    listen_port=$(python3 "$owner" --free) || return 1
    args=()
    for a in "$@"; do args+=("${a//\{port\}/$listen_port}"); done
    "${args[@]}" &
    listen_pid=$!
    for tries in $(seq 600); do
      rc=0
      python3 "$owner" "$listen_pid" "$listen_port" || rc=$?
      [ "$rc" -eq 0 ] && return 0
      [ "$rc" -eq 1 ] || break
      sleep 0.05
    done
    kill "$listen_pid" 2>/dev/null || true
    wait "$listen_pid" 2>/dev/null || true
    [ "$rc" -eq 1 ] && return 1  # alive, but never listened
  done
  return 1
}
