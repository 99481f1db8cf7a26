#!/bin/sh
# CPU of `scopectl log` logging 64 simulated LAN instruments (127.0.0.100 … 127.0.0.163) ten
# times a second each, as a share of one core (target: ≤ 10 %), beside its reference in the same
# run: the same instruments taken in by the library's intake alone, with no measurement or log
# (bench_fleet_intake), and the simulators' own CPU.
# Usage: bench/fleet_log_cpu.sh [BUILD_DIR] [SECONDS] (SECONDS >= 5)
set -eu
build=${1:-build}
seconds=${2:-20}
work=$(mktemp -d)
trap 'kill "$sim" 2>/dev/null || true; rm -rf "$work"' EXIT INT TERM
port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '[Lan]\nBindAddress=127.0.0.1\nPorts=0,0,0\nDevicePort=%s\n' "$port" > "$work/deployment.ini"
export SCOPE_DEPLOYMENT="$work/deployment.ini"
args="" ports="" targets=""
i=0
while [ $i -lt 64 ]; do
    a=127.0.0.$((100 + i))
    args="$args lan --address $a --port $port --no-announce --"
    ports="$ports lan:$a:$port"
    targets="$targets $a:$port"
    i=$((i + 1))
done
# shellcheck disable=SC2086
"$build/sim/scope-sim" ${args% --} > "$work/sim.log" 2>&1 &
sim=$!
sleep 1
# The reference first, over the same steady-state window.
# shellcheck disable=SC2086
intake=$("$build/bench/bench_fleet_intake" 3 $((seconds - 3)) $targets)
# shellcheck disable=SC2086
/usr/bin/time -f '%U %S %e' -o "$work/time" "$build/tools/scopectl" log $ports --measure vppMv \
    --every 0.1 --seconds "$seconds" --db "$work/fleet.db" > "$work/rows.jsonl" &
timer=$!
# Steady state, without the start (64 listeners' handshakes): the logger's CPU between one
# second after the first row and two seconds before the end.
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }
while [ ! -s "$work/rows.jsonl" ]; do sleep 0.1; done
logger=$(pgrep -P "$timer" scopectl)
sleep 1
c0=$(cpu "$logger"); t0=$(date +%s.%N)
sleep $((seconds - 3))
c1=$(cpu "$logger"); t1=$(date +%s.%N)
wait "$timer"
simCpu=$(awk '{print ($14 + $15) / 100}' "/proc/$sim/stat")
rows=$(wc -l < "$work/rows.jsonl")
gaps=$(grep -c '"gap":true' "$work/rows.jsonl" || true)
read -r user sys elapsed < "$work/time"
ticks=$(getconf CLK_TCK)
awk -v u="$user" -v s="$sys" -v e="$elapsed" -v r="$rows" -v g="$gaps" -v sim="$simCpu" \
    -v c0="$c0" -v c1="$c1" -v t0="$t0" -v t1="$t1" -v hz="$ticks" \
    -v intake="$(echo "$intake" | sed -n 's/.*cpu_percent=\([0-9.]*\).*/\1/p')" \
    -v intakeFrames="$(echo "$intake" | sed -n 's/.*frames_per_s=\([0-9.]*\).*/\1/p')" 'BEGIN {
    printf "scopectl log: %.2f s user + %.2f s system over %.2f s = %.1f %% of one core\n", u, s, e, 100 * (u + s) / e
    steady = 100 * (c1 - c0) / hz / (t1 - t0)
    printf "  steady state (without the start): %.1f %% of one core over %.1f s\n", steady, t1 - t0
    printf "reference, the intake alone (no log): %.1f %% of one core, %.0f frames/s\n", intake, intakeFrames
    printf "logger / intake alone: %.2fx; target: logger <= 10 %% of one core\n", steady / intake
    printf "rows logged: %d (%.0f per second), gap rows: %d\n", r, r / e, g
    printf "64 simulators (one scope-sim process): %.2f s CPU so far\n", sim
}'
