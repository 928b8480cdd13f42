# Sourced by script tests that start a server on a loopback port of its own
# choosing (port 0): no port is picked for it, so none can be taken by
# another test meanwhile, and the server counts as started once it listens
# itself (portowner.py names the port).
#
#   listen_on_own_port CMD ARG...
#
# runs CMD in the background and sets listen_port and listen_pid; returns 1
# when the server ended first or did not listen within about 5 minutes.

listen_on_own_port() {
  local owner tries rc
  owner="$(dirname "${BASH_SOURCE[0]}")/portowner.py"
  "$@" &
  listen_pid=$!
  # A loaded machine may take a while to start it.
  for tries in $(seq 6000); do
    rc=0
    listen_port=$(python3 "$owner" "$listen_pid") || rc=$?
    [ "$rc" -eq 0 ] && return 0
    [ "$rc" -eq 1 ] || break
    sleep 0.05
  done
  kill "$listen_pid" 2>/dev/null || true
  wait "$listen_pid" 2>/dev/null || true
  return 1
}
