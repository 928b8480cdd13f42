# shellcheck shell=bash
# Sourced by the examples that run a program against local stand-ins: each
# stand-in gets a free loopback port, is waited for until it accepts, and is
# killed and waited for when the example ends, however it ends. Commands are
# shown as typed, with their output and exit status.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The run command sets BIN; run alone, an example takes the release build.
BIN=${BIN:-$(cd "$here/../.." && pwd)/build/release/bin}
PATH="$BIN:$PATH"
export TZ=UTC
work=$(mktemp -d)
export ZUVDIR="$work"
standins=()
# The process groups of the commands run() ran: with whatever they started
# themselves (wiretest's server), should one not have stopped it.
run_groups=()

stop_standins() {
    local pid
    for pid in "${run_groups[@]}"; do kill -- "-$pid" 2>/dev/null; done
    for pid in "${standins[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${standins[@]}" "${run_groups[@]}"; do wait "$pid" 2>/dev/null; done
    standins=()
    run_groups=()
}
trap 'stop_standins; rm -rf "$work"' EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Waits until a connection to 127.0.0.1:$1 succeeds; 1 when process $2 ends
# first or after five seconds.
wait_accepting() {
    for _ in $(seq 100); do
        kill -0 "$2" 2>/dev/null || return 1
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}

# Shows the command as typed (the programs' directory as $BIN), runs it,
# shows its exit status.
run() {
    local shown=() a
    for a in "$@"; do
        a=${a//"$BIN"/\$BIN}
        case $a in
        '' | *[[:space:]\"\'\$\\\;\&\|\<\>\(\)\*\?]*) shown+=("\"$a\"") ;;
        *) shown+=("$a") ;;
        esac
    done
    echo "\$ ${shown[*]}"
    # In a process group of its own, waited for in the background so that an
    # example that is stopped stops it too.
    setsid "$@" &
    run_groups+=("$!")
    wait "$!"
    echo "(exit status $?)"
}

# zuvsink PROTOCOL [OPTIONS...] on a free port ($PORT), once it accepts; its
# standard error goes to $work/zuvsink.err. Another port is tried when one is
# taken in between.
start_zuvsink() {
    local proto=$1 pid
    shift
    echo "\$ zuvsink --protocol $proto --port \$PORT${*:+ $*} &"
    for _ in 1 2 3 4 5; do
        PORT=$(free_port)
        zuvsink --protocol "$proto" --port "$PORT" "$@" 2>>"$work/zuvsink.err" &
        pid=$!
        standins+=("$pid")
        wait_accepting "$PORT" "$pid" && return 0
    done
    echo "zuvsink did not start:" >&2
    cat "$work/zuvsink.err" >&2
    exit 1
}

# The relay in front of zuvsink for CONNECTIONS connections of zuvsend, and
# client.cfg naming it; the frames it notes go to $work/wire.
start_wiretap() {
    rm -f "$work/tap.port"
    python3 "$here/wiretap.py" "$1" "$PORT" "$work/tap.port" "$work/wire" "$2" &
    tap=$!
    standins+=("$tap")
    for _ in $(seq 100); do
        [ -s "$work/tap.port" ] && break
        kill -0 "$tap" 2>/dev/null || break
        sleep 0.05
    done
    [ -s "$work/tap.port" ] || { echo "the relay did not start" >&2; exit 1; }
    printf 'HOST=127.0.0.1\nPORT=%s\nUSERNAME=user\nPASSWORD=secret\n' "$(cat "$work/tap.port")" > "$work/client.cfg"
}

# Once the relay has served its connections: the frames, in the order seen.
show_wire() {
    wait "$tap" || { echo "the relay failed" >&2; exit 1; }
    echo "On the wire (zuvsend through a relay to zuvsink):"
    cat "$work/wire"
}
