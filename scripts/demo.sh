#!/usr/bin/env bash
# The system's main job on one machine: starts the management server in a
# temporary folder on a loopback address, shows it running (its folder, its
# settings, answers to a ping and a login from a console address), starts three
# agents on simulated machines of their own and shows them registering, and stops
# everything cleanly on Ctrl-C or after --duration seconds.
#   scripts/demo.sh BIN_DIR [--duration SECONDS]
set -euo pipefail
BIN=${1:?usage: demo.sh BIN_DIR [--duration SECONDS]}
shift
DURATION=0
while [ $# -gt 0 ]; do
  case "$1" in
    --duration) DURATION=${2:?--duration needs seconds}; shift 2 ;;
    --duration=*) DURATION=${1#--duration=}; shift ;;
    *) echo "usage: demo.sh BIN_DIR [--duration SECONDS]" >&2; exit 2 ;;
  esac
done

SERVER_ADDR=127.77.0.1
CONSOLE_ADDR=127.77.0.2
if [ "$(id -u)" != 0 ]; then
  # Without root a privileged port cannot be bound: every port is moved up.
  export VR_QCOMM_PORT_OFFSET=${VR_QCOMM_PORT_OFFSET:-20000}
fi
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vr-demo.XXXXXX")
HOME_DIR=$WORK/server
mkdir -p "$HOME_DIR" "$WORK/root"
SERVER_PID=

AGENT_PIDS=()
stop_agents() {
  for pid in "${AGENT_PIDS[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then
      echo "== stopping an agent (SIGTERM to $pid)"
      kill -TERM "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  AGENT_PIDS=()
}
stop_server() {
  stop_agents
  if [ -n "$SERVER_PID" ] && kill -0 "$SERVER_PID" 2>/dev/null; then
    echo "== stopping the server (SIGTERM to $SERVER_PID)"
    kill -TERM "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  SERVER_PID=
}
cleanup() {
  stop_server
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'echo; stop_server' INT TERM

echo "== programs in $BIN"
for p in "$BIN"/vr*; do
  [ -x "$p" ] || continue
  printf '  %-12s %s\n' "$(basename "$p")" "$("$p" --version 2>/dev/null | head -n1 || true)"
done

echo "== starting vrserver on $SERVER_ADDR (folder $HOME_DIR, port offset ${VR_QCOMM_PORT_OFFSET:-0})"
VR_HOME=$HOME_DIR VR_MACHINE_ADDR=$SERVER_ADDR VR_MACHINE_ROOT=$WORK/root VR_SYSTEMCTL= \
  "$BIN/vrserver" debug >"$WORK/vrserver.out" 2>&1 &
SERVER_PID=$!
for _ in $(seq 1 100); do
  grep -q "server started" "$HOME_DIR/vrserver.log" 2>/dev/null && break
  kill -0 "$SERVER_PID" 2>/dev/null || { echo "vrserver ended:"; cat "$WORK/vrserver.out"; exit 1; }
  sleep 0.1
done
grep -q "server started" "$HOME_DIR/vrserver.log" || { echo "vrserver did not start"; exit 1; }

echo "== the server's folder"
ls -l "$HOME_DIR" | sed 's/^/  /'
echo "== vrserver.ini"
sed 's/^/  /' "$HOME_DIR/vrserver.ini"

if [ -x "$BIN/vrpeer" ]; then
  echo "== a console on $CONSOLE_ADDR pings the server (8924): $(VR_MACHINE_ADDR=$CONSOLE_ADDR "$BIN/vrpeer" send $SERVER_ADDR 8200 8924)"
  BLOCK=$(sed -n 's/^EncryptedPassword[[:space:]]*=[[:space:]]*//p' "$HOME_DIR/vrserver.ini" | tr -d '\r')
  echo "== it logs in with the stored password block (8100): $(VR_MACHINE_ADDR=$CONSOLE_ADDR "$BIN/vrpeer" send $SERVER_ADDR 8200 8100 "hex:$BLOCK")"
  echo "== and with a wrong one: $(VR_MACHINE_ADDR=$CONSOLE_ADDR "$BIN/vrpeer" send $SERVER_ADDR 8200 8100 "hex:$(printf '0%.0s' $(seq 1 64))")"
fi

if [ -x "$BIN/vragent" ]; then
  # Three agents, each its own simulated machine: address, program folder and
  # machine root (identity; the first one with a planted antivirus product).
  for n in 2 3 4; do
    AGENT_ADDR=127.77.1.$n
    mkdir -p "$WORK/agent$n"
    printf '[LocalData]\nKVTServ\t= %s\nInformInterval\t= 5\n' "$SERVER_ADDR" >"$WORK/agent$n/vragent.ini"
    "$BIN/vrproduct-sim" identity --root "$WORK/root$n" --hostname "DEMO-PC$n" --machine-id "demo-machine-$n"
    [ "$n" = 2 ] && "$BIN/vrproduct-sim" plant --root "$WORK/root$n" --state mixed --signatures 123456 --engines 7.1.0.42
    echo "== starting vragent on $AGENT_ADDR (folder $WORK/agent$n)"
    VR_HOME=$WORK/agent$n VR_MACHINE_ADDR=$AGENT_ADDR VR_MACHINE_ROOT=$WORK/root$n VR_SYSTEMCTL= \
      "$BIN/vragent" debug >"$WORK/vragent$n.out" 2>&1 &
    AGENT_PIDS+=($!)
  done
  for _ in $(seq 1 100); do
    [ "$(grep -c "registered" "$HOME_DIR/vrserver.log" 2>/dev/null)" -ge 3 ] && break
    sleep 0.1
  done
  echo "== the agents registered: vrdat dump machines.dat"
  "$BIN/vrdat" dump "$HOME_DIR/machines.dat" | sed 's/^/  /'
  for n in 2 3 4; do
    echo "== agent$n: $(grep -E '^ID' "$WORK/agent$n/vragent.ini" | tr -d '\t ')"
  done
fi

if [ "$DURATION" -gt 0 ]; then
  echo "== running for $DURATION s"
  sleep "$DURATION" &
  wait $! || true
else
  echo "== running; press Ctrl-C to stop"
  while [ -n "$SERVER_PID" ] && kill -0 "$SERVER_PID" 2>/dev/null; do
    sleep 1 &
    wait $! || true
  done
fi
stop_server
echo "== vrserver.log"
sed 's/^/  /' "$HOME_DIR/vrserver.log"
