#!/usr/bin/env bash
# The system's main job on one machine: starts the management server in a
# temporary folder on a loopback address, shows it running (its folder, its
# settings, answers to a ping and a login from a console address), starts the
# agent of the server's machine (it serves the server's folder, which the
# server records in its machine's registry store at start), the agent of the
# console's machine and three agents on simulated machines of their own and
# shows them registering, runs the
# main road (a console schedules a script on the three agents and every result
# comes back), builds a report of the three results, sets an alert mail rule
# from the console with an SMTP sink as the mail server, raises a product alert
# on one agent's machine and shows it stored by the server, listed for the
# console and mailed, and stops everything cleanly on Ctrl-C or after --duration seconds.
# A server that a settings export or import from the console restarts (through
# the settings tool) is followed: the demo runs on with it.
#   scripts/demo.sh BIN_DIR [--duration SECONDS]
# Environment: VR_DEMO_NET (see below), VR_DEMO_CONSOLE_ARGS (more arguments for
# the console's window, as a test's --screenshot FILE).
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

# The network's first two address bytes (VR_DEMO_NET, default 127.77): a test
# runs the demo on a block of its own.
NET=${VR_DEMO_NET:-127.77}
SERVER_ADDR=$NET.0.1
CONSOLE_ADDR=$NET.0.2
SMTP_ADDR=$NET.0.3
if [ "$(id -u)" != 0 ]; then
  # Without root a privileged port cannot be bound: every port is moved up.
  export VR_QCOMM_PORT_OFFSET=${VR_QCOMM_PORT_OFFSET:-20000}
fi
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vr-demo.XXXXXX")
HOME_DIR=$WORK/server
mkdir -p "$HOME_DIR" "$WORK/root"
# The server's task templates: one, "Run a script", which runs mainroad.sh on
# the machines it is given. The console's Tasks pane lists it, and a task made
# from it (New Task, or Execute Task on the checked clients) runs on the agents.
# Its [Task] Template is its file name: the results of its tasks go into
# "Task Results/Run a script.tsi/", where a report of the template looks.
mkdir -p "$HOME_DIR/Task Templates"
printf '#!/bin/sh\necho "main road ran on $VR_MACHINE_ADDR" > mainroad.out\nexit 0\n' \
  >"$HOME_DIR/Task Templates/mainroad.sh"
{
  printf '[Task]\nName\t= "Run a script"\nType\t= run\nqCommID\t= 8100\nTimeout\t= 60\nTemplate\t= "Run a script.tsi"\n'
  printf '[Data]\nRun\t= mainroad.sh\nExecType\t= 0\n[LocalData]\nqCommID\t= 8100\n'
  printf '[Dependencies]\n0000\t= %s\n' "$HOME_DIR/Task Templates/mainroad.sh"
  printf '[Script]\nName\t= Run a script\n[Display]\nGroup\t= Scripts\n'
  printf '[Options]\nParent\t= null\nName\t= Options\nType\t= label\nState\t= 0\nValue\t= ""\nExpand\t= 1\n'
  printf '[Verbose]\nParent\t= Options\nName\t= Verbose output\nType\t= check\nState\t= 0\nValue\t= ""\n'
} >"$HOME_DIR/Task Templates/Run a script.tsi"
SERVER_PID=
# The console's machine: its agent's folder and machine root. The console finds
# that agent through the registry store's common-files folder.
CONSOLE_AGENT=$WORK/console-agent
CONSOLE_ROOT=$WORK/console-root

# Whether process $1 runs (a process that ended and waits to be reaped does not).
alive() {
  kill -0 "$1" 2>/dev/null || return 1
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null) || return 1
  case "$state" in Z* | X*) return 1 ;; esac
  return 0
}

# The console's window (started at the end, where a display exists) logs off
# before the server and the agents stop: a close request ends it without a
# question; one still open after 15 s (a person's box in the way) is killed.
CONSOLE_PIDS=()
stop_console_window() {
  for pid in "${CONSOLE_PIDS[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 150); do alive "$pid" || break; sleep 0.1; done
    if alive "$pid"; then
      echo "== the console's window did not close; killing it"
      kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
  done
  CONSOLE_PIDS=()
}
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
  if [ -n "$SERVER_PID" ] && alive "$SERVER_PID"; then
    echo "== stopping the server (SIGTERM to $SERVER_PID)"
    kill -TERM "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
    # A server the settings tool started again is not the demo's child: its
    # end is watched by its pid.
    for _ in $(seq 1 300); do alive "$SERVER_PID" || break; sleep 0.1; done
  fi
  SERVER_PID=
}
# The server ends by itself when a console asks for a settings export or
# import (Tools > Import/Export Settings): it starts the settings tool, which
# waits for that end, does its work in the server's folder and starts the
# server again, writing each step and the new server's pid to impexp.log
# there. The demo follows that server as its own; any other end of the server
# ends the demo. HANDOVERS counts the tool's starts already followed.
HANDOVERS=0
follow_server() {
  local started
  started=$(grep -c 'VRSERVER: settings tool started' "$HOME_DIR/vrserver.log" 2>/dev/null || true)
  [ "${started:-0}" -gt "$HANDOVERS" ] || return 1
  HANDOVERS=$started
  echo "== the server stopped for the settings tool; waiting for the tool to start it again (impexp.log)"
  local run="" pid=""
  # The tool waits up to 30 s for the server's end, then works and starts it.
  for _ in $(seq 1 900); do
    run=$(awk -v n="$HANDOVERS" '/impexp: started with/ { k++ } k == n' "$HOME_DIR/impexp.log" 2>/dev/null || true)
    grep -qE 'impexp: (server started|systemctl could not|the server could not be started|the server did not stop)' \
      <<<"$run" && break
    sleep 0.1
  done
  sed 's/^/  /' <<<"$run"
  pid=$(sed -n 's/.*impexp: server started: .* (pid \([0-9][0-9]*\))$/\1/p' <<<"$run" | tail -n1)
  if [ -z "$pid" ] || ! alive "$pid"; then
    echo "== the settings tool did not start a server the demo can follow"
    return 1
  fi
  SERVER_PID=$pid
  echo "== the server runs again (pid $SERVER_PID); the demo goes on with it"
  return 0
}
cleanup() {
  stop_server
  rm -rf "$WORK"
}
trap cleanup EXIT
STOPPING=0
trap 'echo; STOPPING=1; stop_console_window; stop_server' INT TERM

echo "== programs in $BIN"
for p in "$BIN"/vr*; do
  [ -x "$p" ] || continue
  # The build's test programs sit beside the system's: asked for a version, a
  # test program would run its whole suite.
  case "$(basename "$p")" in *test*) continue ;; esac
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

echo "== the server's folder (recorded for its machine's agent: $("$BIN/vrreg" --root "$WORK/root" get \
  'Software\Norvane\Vestrel Duridovada Server' Path 2>/dev/null || echo "not recorded"))"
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
  # The server's machine has an agent of its own, as every managed machine: it
  # registers that machine and serves the server's folder (task packages,
  # answer files) to the agents and the console.
  mkdir -p "$WORK/server-agent"
  printf '[LocalData]\nKVTServ\t= %s\nInformInterval\t= 5\n' "$SERVER_ADDR" >"$WORK/server-agent/vragent.ini"
  "$BIN/vrproduct-sim" identity --root "$WORK/root" --hostname DEMO-SERVER --machine-id demo-server
  echo "== starting vragent on the server's machine $SERVER_ADDR (folder $WORK/server-agent)"
  VR_HOME=$WORK/server-agent VR_MACHINE_ADDR=$SERVER_ADDR VR_MACHINE_ROOT=$WORK/root VR_SYSTEMCTL= \
    "$BIN/vragent" debug >"$WORK/vragent-server.out" 2>&1 &
  AGENT_PIDS+=($!)
  # The console's machine has one too: it serves the console's files (task
  # files, settings) to the server.
  mkdir -p "$CONSOLE_AGENT" "$CONSOLE_ROOT/common/Norvane"
  ln -sfn "$CONSOLE_AGENT" "$CONSOLE_ROOT/common/Norvane/Vestrel Local Manager"
  "$BIN/vrreg" --root "$CONSOLE_ROOT" set 'Software\Microsoft\Windows\CurrentVersion' CommonFilesDir \
    --string "$CONSOLE_ROOT/common" >/dev/null
  printf '[LocalData]\nKVTServ\t= %s\nInformInterval\t= 5\n' "$SERVER_ADDR" >"$CONSOLE_AGENT/vragent.ini"
  "$BIN/vrproduct-sim" identity --root "$CONSOLE_ROOT" --hostname DEMO-CONSOLE --machine-id demo-console
  echo "== starting vragent on the console's machine $CONSOLE_ADDR (folder $CONSOLE_AGENT)"
  VR_HOME=$CONSOLE_AGENT VR_MACHINE_ADDR=$CONSOLE_ADDR VR_MACHINE_ROOT=$CONSOLE_ROOT VR_SYSTEMCTL= \
    "$BIN/vragent" debug >"$WORK/vragent-console.out" 2>&1 &
  AGENT_PIDS+=($!)
  # Three agents, each its own simulated machine: address, program folder and
  # machine root (identity; the first one with a planted antivirus product).
  for n in 2 3 4; do
    AGENT_ADDR=$NET.1.$n
    mkdir -p "$WORK/agent$n"
    printf '[LocalData]\nKVTServ\t= %s\nInformInterval\t= 5\n' "$SERVER_ADDR" >"$WORK/agent$n/vragent.ini"
    "$BIN/vrproduct-sim" identity --root "$WORK/root$n" --hostname "DEMO-PC$n" --machine-id "demo-machine-$n"
    [ "$n" = 2 ] && "$BIN/vrproduct-sim" plant --root "$WORK/root$n" --state mixed --signatures 123456 --engines 7.1.0.42
    echo "== starting vragent on $AGENT_ADDR (folder $WORK/agent$n)"
    VR_HOME=$WORK/agent$n VR_MACHINE_ADDR=$AGENT_ADDR VR_MACHINE_ROOT=$WORK/root$n VR_SYSTEMCTL= \
      "$BIN/vragent" debug >"$WORK/vragent$n.out" 2>&1 &
    AGENT_PIDS+=($!)
  done
  # Each agent keeps the machine id its registration gave it.
  for _ in $(seq 1 100); do
    registered=0
    for folder in server-agent console-agent agent2 agent3 agent4; do
      grep -qE '^ID[[:space:]]*=[[:space:]]*[0-9A-Fa-f]+' "$WORK/$folder/vragent.ini" 2>/dev/null &&
        registered=$((registered + 1))
    done
    [ "$registered" -ge 5 ] && break
    sleep 0.1
  done
  echo "== the agents registered: vrdat dump machines.dat"
  "$BIN/vrdat" dump "$HOME_DIR/machines.dat" | sed 's/^/  /'
  for n in 2 3 4; do
    echo "== agent$n: $(grep -E '^ID' "$WORK/agent$n/vragent.ini" | tr -d '\t ')"
  done
fi

# The main road: the console schedules a script to run now (9010) on the three
# agents; every agent fetches its task package from the server machine, runs the
# script and announces its result, which the server fetches into "Task Results"
# and tells the console about (8190). The server machine's agent serves the
# task packages; the console machine's agent serves the console's task file to
# the server.
if [ "${#AGENT_PIDS[@]}" -ge 5 ] && [ -x "$BIN/vrpeer" ]; then
  ROAD=$WORK/mainroad
  ROAD_PIDS=()
  stop_road() {
    for pid in "${ROAD_PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${ROAD_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
    ROAD_PIDS=()
  }
  trap 'stop_road; cleanup' EXIT
  mkdir -p "$ROAD"
  VR_MACHINE_ADDR=$CONSOLE_ADDR "$BIN/vrpeer" listen 8300 --timeout 300 >"$ROAD/console.out" 2>&1 &
  ROAD_PIDS+=($!)
  for _ in $(seq 1 100); do grep -q "listening" "$ROAD/console.out" 2>/dev/null && break; sleep 0.1; done
  echo "== main road: the console on $CONSOLE_ADDR logs in (8100): $(VR_MACHINE_ADDR=$CONSOLE_ADDR "$BIN/vrpeer" send $SERVER_ADDR 8200 8100 "hex:$BLOCK")"
  TASK=$CONSOLE_AGENT/console/mainroad.tsk
  mkdir -p "$(dirname "$TASK")"
  {
    printf '[Task]\nName\t= "main road"\nType\t= run\nqCommID\t= 8100\nTimeout\t= 60\nTemplate\t= "Run a script.tsi"\n'
    printf '[Data]\nRun\t= mainroad.sh\n[LocalData]\nqCommID\t= 8100\n'
    printf '[Dependencies]\n0000\t= %s\n[Destination]\n' "$HOME_DIR/Task Templates/mainroad.sh"
    k=0
    for n in 2 3 4; do
      printf '%04d\t= %s\n' "$k" "$(sed -n 's/^ID[[:space:]]*=[[:space:]]*//p' "$WORK/agent$n/vragent.ini" | tr -d '\r')"
      k=$((k + 1))
    done
  } >"$TASK"
  sed 's/^/  /' "$TASK"
  read -r D M Y H MI S <<<"$(date '+%-d %-m %Y %-H %-M %-S')"
  T0=$(date +%s%N)
  echo "== it schedules the task to run now (9010): $(VR_MACHINE_ADDR=$CONSOLE_ADDR "$BIN/vrpeer" send $SERVER_ADDR 8200 9010 \
    u32:$D u32:$M u32:$Y u32:$S u32:$MI u32:$H u32:1 u32:0 u32:0xC10 \
    "hex:$(printf 'main road' | od -An -tx1 | tr -d ' \n')$(printf '0%.0s' $(seq 1 14))" \
    "hex:$(printf '0%.0s' $(seq 1 512))" "strz:$TASK")"
  for _ in $(seq 1 300); do
    [ "$(grep -c ' id=8190 ' "$ROAD/console.out" 2>/dev/null)" -ge 3 ] && break
    sleep 0.2
  done
  T1=$(date +%s%N)
  echo "== main road: $(grep -c ' id=8190 ' "$ROAD/console.out" 2>/dev/null || true) of 3 results at the console, $(( (T1 - T0) / 1000000 )) ms after the request"
  grep ' id=8190 ' "$ROAD/console.out" | sed 's/.*data=//' | while read -r h; do
    le() { printf '%s' "${1:6:2}${1:4:2}${1:2:2}${1:0:2}" | tr 'a-f' 'A-F'; }
    printf '  the console is told (8190): task %s, machine %s, result %b\n' "$(le "${h:0:8}")" \
      "$(le "${h:8:8}")" "$(printf '%s' "${h:16}" | sed -e 's/00$//' -e 's/../\\x&/g')"
  done
  find "$HOME_DIR/Task Results" -name '*.rsp' 2>/dev/null | sort | while read -r f; do
    echo "  -- ${f#"$HOME_DIR"/}"
    sed 's/^/     /' "$f"
  done
  for n in 2 3 4; do
    find "$WORK/agent$n/Temp" -name mainroad.out 2>/dev/null | while read -r f; do echo "  agent$n: $(cat "$f")"; done
  done
  # A report of the three results: the console writes its request file (what
  # the report wizard writes, the template named by its file name) and sends
  # 10079; the server's report maker merges the template's results and reports
  # each step back.
  JOB=$CONSOLE_AGENT/console/report.maker
  "$BIN/vrdat" report-job "$JOB" --name mainroad.rep --template "Run a script.tsi" --description "The main road"
  echo "== the console orders a report of the \"Run a script\" results (10079): $(VR_MACHINE_ADDR=$CONSOLE_ADDR "$BIN/vrpeer" send $SERVER_ADDR 8200 10079 "strz:$JOB")"
  for _ in $(seq 1 150); do
    grep -qE ' id=(10078|1008[5-9]|1009[0-5]) ' "$ROAD/console.out" 2>/dev/null && break
    sleep 0.2
  done
  for id in 10080 10081 10082 10083 10084 10078; do
    printf '  the console is told %s %s time(s)\n' "$id" "$(grep -c " id=$id " "$ROAD/console.out" || true)"
  done
  REPORT="$HOME_DIR/Task Results/report/mainroad.rep"
  if [ -f "$REPORT" ]; then
    echo "  -- ${REPORT#"$HOME_DIR"/}"
    sed 's/^/     /' "$REPORT"
  else
    echo "  no report was made (server log:)"; tail -n 5 "$HOME_DIR/vrserver.log" | sed 's/^/     /'
  fi

  # The alert mail: an SMTP sink (aiosmtpd writing a Maildir) on $NET.0.3; the
  # console sets one rule (critical alerts to the administrator) through 8957,
  # from a settings file its machine's agent serves.
  MAILDIR=$ROAD/Maildir
  if /usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null; then
    /usr/bin/python3 -m aiosmtpd -n -l $SMTP_ADDR:2525 -c aiosmtpd.handlers.Mailbox "$MAILDIR" \
      >"$ROAD/aiosmtpd.out" 2>&1 &
    ROAD_PIDS+=($!)
    echo "== an SMTP sink on $SMTP_ADDR:2525 (aiosmtpd, Maildir $MAILDIR)"
    MAILSET=$CONSOLE_AGENT/console/alerts_email.dat
    printf '[Alert]\nFrom\t= "\"Vestrel Alert Desk\" <alerts@demo.test>"\nGreetings\t= "Hello, this is the demo server."\n' >"$MAILSET"
    printf 'SMTPServer\t= %s\nSMTPPort\t= 2525\nMail0000\t= admin@demo.test;3\n' "$SMTP_ADDR" >>"$MAILSET"
    sed 's/^/  /' "$MAILSET"
    for _ in $(seq 1 50); do
      (exec 3<>/dev/tcp/$SMTP_ADDR/2525) 2>/dev/null && break
      sleep 0.1
    done
    echo "== the console sets the mail rule (8957): $(VR_MACHINE_ADDR=$CONSOLE_ADDR "$BIN/vrpeer" send $SERVER_ADDR 8200 8957 "strz:$MAILSET")"
    for _ in $(seq 1 100); do grep -q ' id=8957 ' "$ROAD/console.out" 2>/dev/null && break; sleep 0.1; done
    echo "  the server's answer (8957): $(grep ' id=8957 ' "$ROAD/console.out" | head -1 | sed 's/.*data=//') (01000000: applied)"
    echo "  -- [Alert] of vrserver.ini now"
    awk '/^\[/ { shown = ($0 == "[Alert]") } shown' "$HOME_DIR/vrserver.ini" | sed 's/^/     /'
  fi

  # A product alert on DEMO-PC2: its agent numbers, stamps and announces it
  # (16007), the server fetches it into "Alerts" and tells the console (8092);
  # the console's alert list (8917) is a packed alerts.dat.
  echo "== the product on DEMO-PC2 raises an alert (16000 to its agent): $(VR_MACHINE_ADDR=$NET.1.2 \
    VR_MACHINE_ROOT=$WORK/root2 "$BIN/vrproduct-sim" alert --root "$WORK/root2" --level critical \
    --subject "Virus found" --line "EICAR-Test-File in /home/demo/eicar.com" --line "The file was deleted." |
    tr '\n' ' ')"
  for _ in $(seq 1 100); do [ -f "$HOME_DIR/Alerts/00000000.alert" ] && break; sleep 0.1; done
  echo "  -- the server's Alerts/00000000.alert"
  sed 's/^/     /' "$HOME_DIR/Alerts/00000000.alert" 2>/dev/null || echo "     (not taken in)"
  for _ in $(seq 1 50); do grep -q ' id=8092 ' "$ROAD/console.out" 2>/dev/null && break; sleep 0.1; done
  echo "  the console is told (8092): $(grep ' id=8092 ' "$ROAD/console.out" | head -1 | sed 's/.*data=//')"
  echo "== the console asks for its alert list (8917): $(VR_MACHINE_ADDR=$CONSOLE_ADDR "$BIN/vrpeer" send \
    $SERVER_ADDR 8200 8917 u32:0)"
  for _ in $(seq 1 50); do grep -q ' id=8917 ' "$ROAD/console.out" 2>/dev/null && break; sleep 0.1; done
  LIST=$(grep ' id=8917 ' "$ROAD/console.out" | head -1 | sed 's/.*data=//')
  if [ -n "$LIST" ]; then
    PKG=$(printf '%b' "$(printf '%s' "${LIST:8}" | sed -e 's/00$//' -e 's/../\\x&/g')")
    echo "  the reply: result ${LIST:0:8}, package $PKG"
    mkdir -p "$ROAD/alert-list"
    "$BIN/vrpack" extract "$PKG" "$ROAD/alert-list" >/dev/null && "$BIN/vrdat" dump "$ROAD/alert-list/alerts.dat" |
      sed 's/^/  /'
  fi
  if [ -d "$MAILDIR" ]; then
    for _ in $(seq 1 100); do [ -n "$(ls -A "$MAILDIR/new" 2>/dev/null)" ] && break; sleep 0.1; done
    for f in "$MAILDIR"/new/*; do
      [ -f "$f" ] || { echo "== no alert mail arrived"; break; }
      echo "== the alert's mail, as the SMTP sink stored it"
      sed 's/^/  /' "$f"
    done
  fi
  stop_road
fi

# Where a display exists, the console's window on the console machine, logged
# in to the server through its connect dialog (the demo's scripted user types
# the server and the empty password, then leaves the window to the person: its
# boxes, dialogs and later connects are theirs); it stays until the demo stops.
# Its Clients page lists the server's machine, the console's machine and the
# three agents.
if [ -n "${DISPLAY:-}" ] && [ -x "$BIN/vrconsole" ] && [ -d "$CONSOLE_AGENT" ]; then
  GUI=$WORK/console-window
  mkdir -p "$GUI/console"
  : >"$GUI/password"
  VR_HOME=$GUI/console VR_MACHINE_ADDR=$CONSOLE_ADDR VR_MACHINE_ROOT=$CONSOLE_ROOT \
    "$BIN/vrconsole" --connect "$SERVER_ADDR" --password-file "$GUI/password" ${VR_DEMO_CONSOLE_ARGS:-} \
    >"$GUI/console.out" 2>&1 &
  CONSOLE_PIDS+=($!)
  echo "== the console's window on $CONSOLE_ADDR connects to $SERVER_ADDR (its steps: $GUI/console.out)"
fi
trap 'stop_console_window; cleanup' EXIT

END=0
if [ "$DURATION" -gt 0 ]; then
  echo "== running for $DURATION s"
  END=$(($(date +%s) + DURATION))
else
  echo "== running; press Ctrl-C to stop"
fi
while [ "$STOPPING" = 0 ]; do
  if [ -z "$SERVER_PID" ] || ! alive "$SERVER_PID"; then
    follow_server || break
  fi
  [ "$END" -gt 0 ] && [ "$(date +%s)" -ge "$END" ] && break
  sleep 0.5 &
  wait $! || true
done
stop_console_window
stop_server
echo "== vrserver.log"
sed 's/^/  /' "$HOME_DIR/vrserver.log"
