#!/bin/sh
# Live CPU of the window against simulated instruments, beside its references measured in the
# same run: a bare Qt window repainting two 600-point polylines 30 times a second
# (bench_polyline_window) and `scopectl watch` on the same instruments. Each program settles,
# then is measured over a fixed window by one clock for all: the process's CPU clock, in
# nanoseconds of every thread (the window programs read their own; bench_process_cpu reads
# scopectl's from outside). Runs itself under Xvfb when there is no display. For steady figures
# run it on cores nothing else uses: taskset -c 6,7 bench/live_cpu.sh (the simulators, Xvfb and
# every program inherit the cores). SCOPE_LIVE_CPU_BEFORE=PROGRAM measures another
# bench_live_window beside each window figure (see before() below).
#   bench/live_cpu.sh [BUILD_DIR] [SECONDS] [SETTLE]
# Targets: one instrument at 20 frames/s <= 1.0x the bare window; each further LAN instrument
# behind a hidden tab <= 1.5x its headless intake; at the simulator's top rate UI wake-ups
# <= 2x paints and CPU <= 2x `scopectl watch`; idle <= 0.2 % of one core; frame to screen p90
# <= 35 ms.
set -eu
build=${1:-build}
seconds=${2:-30}
settle=${3:-5}
if [ -z "${DISPLAY:-}" ] && [ -z "${SCOPE_LIVE_CPU_XVFB:-}" ]; then
    export SCOPE_LIVE_CPU_XVFB=1
    exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$build" "$seconds" "$settle"
fi
export QT_QPA_PLATFORM=xcb
work=$(mktemp -d)
sims=""
stop_sims() {
    for p in $sims; do kill "$p" 2>/dev/null || true; done
    for p in $sims; do wait "$p" 2>/dev/null || true; done
    sims=""
}
trap 'stop_sims; rm -rf "$work"' EXIT INT TERM
freeport() {
    python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# deployment EXTRA_PORTS: a deployment of loopback endpoints, listener ports of its own.
deployment() {
    file="$work/deployment-$(date +%s%N).ini"
    printf '[Rendezvous]\nEndpoints=127.0.0.1:9\n[Firmware]\nEndpoints=127.0.0.1:9\n[Account]\nEndpoints=127.0.0.1:9\n' > "$file"
    printf '[Lan]\nBindAddress=127.0.0.1\nPorts=%s,%s,%s\nDevicePort=%s\n[Serial]\nExtraPorts=%s\n' \
        "$(freeport)" "$announcePort" "$(freeport)" "$devicePort" "$1" >> "$file"
    export SCOPE_DEPLOYMENT="$file"
}
# sim ARGS...: starts scope-sim in the background and waits for its first line.
sim() {
    "$build/sim/scope-sim" "$@" > "$work/sim.out" 2>&1 &
    sims="$sims $!"
    i=0
    while [ ! -s "$work/sim.out" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
}
# watch PORT: CPU of `scopectl watch PORT` over the same window, in % of one core, read from its
# CPU clock in nanoseconds by bench_process_cpu: the clock the window programs read for themselves.
watch() {
    # A window that just quit can leave the instrument answering it for a moment: a watch that
    # ends before it is measured is started again, up to three times.
    for attempt in 1 2 3; do
        "$build/tools/scopectl" watch "$1" --seconds $((settle + seconds + 3)) > /dev/null 2> "$work/watch.err" &
        w=$!
        if "$build/bench/bench_process_cpu" "$w" "$settle" "$seconds" 2>> "$work/watch.err"; then
            kill $w 2>/dev/null || true
            wait $w 2>/dev/null || true
            return
        fi
        kill $w 2>/dev/null || true
        wait $w 2>/dev/null || true
        echo "scopectl watch $1 ended early (attempt $attempt): $(cat "$work/watch.err")" >&2
        sleep 1
    done
    echo "cpu_percent=nan"
}

# window N [LATENCY [PROGRAM]]: the window's figures with N instruments open.
window() {
    "${3:-$build/bench/bench_live_window}" "$1" "$settle" "$seconds" "${2:-0}" 2> "$work/window.err" ||
        { cat "$work/window.err" >&2; echo "cpu_percent=nan"; }
}
# before N [LATENCY]: with SCOPE_LIVE_CPU_BEFORE naming another build of bench_live_window (an
# older version of the window, copied aside), the same figures of that one against the same
# instruments, for a before/after comparison within one run.
before() {
    [ -n "${SCOPE_LIVE_CPU_BEFORE:-}" ] || return 0
    echo "  the same, window before ($SCOPE_LIVE_CPU_BEFORE): $(window "$1" "${2:-0}" "$SCOPE_LIVE_CPU_BEFORE")"
}
field() { echo "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }

announcePort=$(freeport)
devicePort=$(freeport)
latency=10

echo "live CPU, ${seconds} s windows after ${settle} s settling ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
bare=$("$build/bench/bench_polyline_window" "$settle" "$seconds")
echo "bare Qt window, two 600-point polylines 30/s: $bare"

deployment ""
idle=$(window 0)
echo "window, idle, no instrument:                  $idle"
before 0

sim serial --link "$work/tty20" --fps 20
deployment "$work/tty20"
usb20=$(window 1 $latency)
echo "window, one USB instrument at 20 frames/s:    $usb20"
before 1 $latency
usb20watch=$(watch "$work/tty20")
echo "scopectl watch, the same instrument:          $usb20watch"
stop_sims

sim serial --link "$work/ttytop" --fps 1000
deployment "$work/ttytop"
top=$(window 1 $latency)
echo "window, one USB instrument at the top rate:   $top"
before 1 $latency
topwatch=$(watch "$work/ttytop")
echo "scopectl watch, the same instrument:          $topwatch"
stop_sims

sim lan --address 127.0.0.100 --port "$devicePort" --fps 20 --announce "127.0.0.1:$announcePort"
deployment ""
lan1=$(window 1)
echo "window, one LAN instrument at 20 frames/s:    $lan1"
before 1
lanwatch=$(watch "lan:127.0.0.100:$devicePort")
echo "scopectl watch, the same instrument:          $lanwatch"
stop_sims

args=""
i=0
while [ $i -lt 16 ]; do
    # A unique number each: the window merges instruments that share one.
    args="$args lan --address 127.0.0.$((100 + i)) --port $devicePort --unique-id $((1000 + i)) --fps 20 --announce 127.0.0.1:$announcePort --"
    i=$((i + 1))
done
# shellcheck disable=SC2086
sim ${args% --}
deployment ""
lan16=$(window 16)
echo "window, 16 LAN instruments at 20 frames/s:    $lan16"
before 16
stop_sims

awk -v bare="$(field "$bare" cpu_percent)" -v idle="$(field "$idle" cpu_percent)" \
    -v usb="$(field "$usb20" cpu_percent)" -v top="$(field "$top" cpu_percent)" \
    -v topwatch="$(field "$topwatch" cpu_percent)" -v wake="$(field "$top" wakeups_per_s)" \
    -v paints="$(field "$top" paints_per_s)" -v lan1="$(field "$lan1" cpu_percent)" \
    -v lan16="$(field "$lan16" cpu_percent)" -v lanwatch="$(field "$lanwatch" cpu_percent)" \
    -v p90usb="$(field "$usb20" latency_p90_ms)" -v p90top="$(field "$top" latency_p90_ms)" \
    -v load="$(cut -d' ' -f1-3 /proc/loadavg)" 'BEGIN {
    printf "\ntarget                                                    figure     target    from\n"
    printf "one instrument at 20 frames/s / bare window               %5.2fx    <= 1.00x  %.3f %% / %.3f %%\n", usb / bare, usb, bare
    printf "each further hidden LAN instrument / its scopectl watch   %5.2fx    <= 1.50x  (%.3f %% - %.3f %%) / 15 / %.3f %%\n", (lan16 - lan1) / 15 / lanwatch, lan16, lan1, lanwatch
    printf "top rate: UI wake-ups / paints                            %5.2fx    <= 2.00x  %.1f/s / %.1f/s\n", wake / paints, wake, paints
    printf "top rate: window / scopectl watch                         %5.2fx    <= 2.00x  %.3f %% / %.3f %%\n", top / topwatch, top, topwatch
    printf "idle, no instrument                                       %5.3f %%  <= 0.20 %%\n", idle
    printf "frame to screen p90, 20 frames/s                          %5.1f ms  <= 35 ms\n", p90usb
    printf "frame to screen p90, top rate                             %5.1f ms  <= 35 ms\n", p90top
    printf "load average at the end: %s\n", load
}'
