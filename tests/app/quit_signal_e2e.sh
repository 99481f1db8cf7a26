#!/usr/bin/env bash
# End to end: the program holds a simulated USB instrument's port (its background probe opens it
# exclusively); SIGTERM, SIGINT or SIGHUP end it through its event loop, and the port is free
# for the next program at once (a killed program leaves a pseudo-terminal's exclusive flag set).
#   quit_signal_e2e.sh SCOPE SCOPE_SIM
set -euo pipefail
scope="$1"
sim="$2"
scope_pid=""
e2e_before_cleanup() {
    [ -n "$scope_pid" ] && kill -KILL "$scope_pid" 2>/dev/null
    return 0
}
source "$(dirname "$0")/e2e_sim.sh"
e2e_start_sim "$sim" SIG 4343

# "held": the port's exclusive flag is set (the window's open sets it; root is not kept out by
# it, but a second SerialTransport refuses such a port as busy); "free": it is clear.
port_state() {
    python3 - "$tty" <<'PY'
import fcntl, os, struct, sys
TIOCGEXCL = 0x80045440
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
try:
    flag = struct.unpack("i", fcntl.ioctl(fd, TIOCGEXCL, b"\0" * 4))[0]
finally:
    os.close(fd)
print("held" if flag else "free")
PY
}

for sig in TERM INT HUP; do
    [ "$(port_state)" = free ] || { echo "SIG$sig: the port is not free before the window starts"; exit 1; }
    "$scope" >"$work/scope.out" 2>&1 &
    scope_pid=$!
    # The window's background probe takes the port.
    held=""
    for _ in $(seq 300); do
        if [ "$(port_state)" = held ]; then held=1; break; fi
        sleep 0.1
    done
    [ -n "$held" ] || { echo "SIG$sig: the window never held the port"; cat "$work/scope.out"; exit 1; }
    kill "-$sig" "$scope_pid"
    code=0
    wait "$scope_pid" || code=$?
    scope_pid=""
    want=$((128 + $(kill -l "$sig")))
    [ "$code" = "$want" ] || { echo "SIG$sig: exit code $code, expected $want"; cat "$work/scope.out"; exit 1; }
    state="$(port_state)"
    [ "$state" = free ] || { echo "SIG$sig: the port is $state after the window ended"; exit 1; }
    echo "SIG$sig: clean exit $code, port released"
done
