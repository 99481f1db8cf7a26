#!/usr/bin/env bash
# End to end: the program against a simulated USB instrument on a pseudo-terminal connects it,
# draws frames, shows measurement cards and saves its window through its own screenshot path.
#   screenshot_e2e.sh SCOPE SCOPE_SIM
set -euo pipefail
scope="$1"
sim="$2"
source "$(dirname "$0")/e2e_sim.sh"
e2e_start_sim "$sim" E2E 4242

timeout 60 "$scope" --screenshot "$work/shot.png"

# A PNG of the window's size (1200 x 800).
python3 - "$work/shot.png" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
width, height = struct.unpack(">II", data[16:24])
assert (width, height) == (1200, 800), (width, height)
print("screenshot", width, "x", height, len(data), "bytes")
PY
