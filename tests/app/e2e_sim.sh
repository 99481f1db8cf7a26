# Sourced by the end-to-end scripts: a work folder, a deployment of loopback endpoints that names
# the simulator's pseudo-terminal as an extra instrument port, and scope-sim serving it.
#   source e2e_sim.sh; e2e_start_sim SCOPE_SIM NAME UNIQUE_ID
# Sets work, tty and sim_pid and exports the window's environment; on exit runs e2e_before_cleanup when the script defines it, stops
# the simulator and removes the folder.
work="$(mktemp -d /tmp/scope-e2e.XXXXXX)"
tty="$work/tty"
sim_pid=""
e2e_cleanup() {
    if declare -F e2e_before_cleanup >/dev/null; then e2e_before_cleanup; fi
    [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap e2e_cleanup EXIT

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

e2e_start_sim() {
    "$1" serial --link "$tty" --name "$2" --unique-id "$3" >"$work/sim.out" 2>&1 &
    sim_pid=$!
    for _ in $(seq 100); do
        if [ -e "$tty" ]; then
            # What the window runs under from here on: this deployment, configuration and
            # documents inside the work folder, no display.
            export SCOPE_DEPLOYMENT="$work/deployment.ini" XDG_CONFIG_HOME="$work/config" \
                XDG_DOCUMENTS_DIR="$work/docs" QT_QPA_PLATFORM=offscreen
            return 0
        fi
        sleep 0.1
    done
    echo "the simulator did not start"
    cat "$work/sim.out"
    exit 1
}

