#!/usr/bin/env bash
# End to end: the program against a simulated USB instrument on a pseudo-terminal connects it,
# draws frames, shows measurement cards and saves its window through its own screenshot path.
#   screenshot_e2e.sh SCOPE SCOPE_SIM
set -euo pipefail
scope="$1"
sim="$2"
work="$(mktemp -d /tmp/scope-e2e.XXXXXX)"
sim_pid=""
cleanup() {
    [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

tty="$work/ttyE2E"
cat > "$work/deployment.ini" <<INI
[Rendezvous]
Endpoints=127.0.0.1:9
[Firmware]
Endpoints=127.0.0.1:9
[Account]
Endpoints=127.0.0.1:9
[Lan]
BindAddress=127.0.0.1
Ports=0,0,0
DevicePort=9
[Serial]
ExtraPorts=$tty
INI
"$sim" serial --link "$tty" --name E2E --unique-id 4242 >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
    [ -e "$tty" ] && break
    sleep 0.1
done
[ -e "$tty" ] || { echo "the simulator did not start"; cat "$work/sim.out"; exit 1; }

SCOPE_DEPLOYMENT="$work/deployment.ini" XDG_CONFIG_HOME="$work/config" XDG_DOCUMENTS_DIR="$work/docs" \
    QT_QPA_PLATFORM=offscreen timeout 60 "$scope" --screenshot "$work/shot.png"

# A PNG of the window's size (1200 x 800).
python3 - "$work/shot.png" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
width, height = struct.unpack(">II", data[16:24])
assert (width, height) == (1200, 800), (width, height)
print("screenshot", width, "x", height, len(data), "bytes")
PY
