#!/usr/bin/env bash
# End to end: the program's screenshot path with a page open, in English, against a simulated
# USB instrument and a simulated firmware server. The firmware page is saved once its version
# list has come in, though opening it covers the measurement cards the picture waits for first.
#   screenshot_pages_e2e.sh SCOPE SCOPE_SIM
set -euo pipefail
scope="$1"
sim="$2"
source "$(dirname "$0")/e2e_sim.sh"
fw_pid=""
e2e_before_cleanup() {
    [ -n "$fw_pid" ] && kill -TERM "$fw_pid" 2>/dev/null && wait "$fw_pid" 2>/dev/null
    return 0
}
e2e_start_sim "$sim" E2E 4242

key=00000000000000000000000000000000
"$sim" firmware-server --address 127.0.0.1 --port 0 --key "$key" \
    --sim-image 1:1020400:49152 --sim-image 1:1020300:49152 >"$work/fw.out" 2>&1 &
fw_pid=$!
endpoint=""
for _ in $(seq 100); do
    endpoint="$(sed -n 's/^firmware-server: //p' "$work/fw.out")"
    [ -n "$endpoint" ] && break
    sleep 0.1
done
[ -n "$endpoint" ] || { echo "the firmware server did not start"; cat "$work/fw.out"; exit 1; }
python3 - "$work/deployment.ini" "$endpoint" "$key" <<'PY'
import sys
path, endpoint, key = sys.argv[1:]
text = open(path).read().replace("[Firmware]\nEndpoints=127.0.0.1:9\n",
                                 "[Firmware]\nEndpoints=%s\nAccessKey=%s\n" % (endpoint, key))
open(path, "w").write(text)
PY
grep -q "^Endpoints=$endpoint\$" "$work/deployment.ini"

for page in firmware login; do
    timeout 60 "$scope" --lang en --screenshot "$work/$page.png" --screenshot-page "$page"
    python3 - "$work/$page.png" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
width, height = struct.unpack(">II", data[16:24])
assert (width, height) == (1200, 800), (width, height)
print(sys.argv[1].rsplit("/", 1)[1], width, "x", height)
PY
done
