#!/usr/bin/env bash
# What the message-server link costs the real service, gatesvc against
# stationsim in their own processes:
#   idle    processor time of gatesvc while it is connected to the demo
#           station and idle (it only polls), over WINDOW seconds, per cent of
#           one core, summed over its threads from /proc/PID/task/*/schedstat;
#           the simulator's own time in the same window is printed beside it
#           as the anchor.
#   memory  peak resident memory (VmHWM) of gatesvc while it replicates a
#           scaled station of OBJECTS objects, against its resident memory
#           (VmRSS) once the tables are loaded and it has settled.
#   reload  the same after a reconnect: once the tables are in, the simulator
#           is restarted and every table comes again while the old ones are
#           still held; peak (VmHWM, the whole run) over the resident memory
#           after the reload has settled.
# Prints "figure: NAME VALUE anchor: TEXT" lines (bench/run-all.sh reads them).
#
#   link_resources.sh idle|memory|reload   with GATESVC=path STATIONSIM=path
#   WINDOW=60 OBJECTS=50000
set -euo pipefail
mode=${1:?idle, memory or reload}
gatesvc=${GATESVC:?path of gatesvc}
stationsim=${STATIONSIM:?path of stationsim}
window=${WINDOW:-60}
objects=${OBJECTS:-50000}

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Ports below the ephemeral range, spread by the process number so that
# parallel runs do not meet.
base=$((20000 + ($$ % 900) * 10))
cat >"$work/gatesvc.ini" <<INI
[main]
PortTeh=$((base + 1))
PortJ=$((base + 2))
PortDevice=$((base + 3))
PortCommand=$((base + 4))
[ServerHost]
Address=127.0.0.1
Port=$((base + 5))
INI

case $mode in
  idle) station=(--station demo) ;;
  memory | reload) station=(--station scale --objects "$objects") ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
# The simulator's standard input stays open (and empty) while this script
# holds the other end of a fifo, so that the simulator keeps running.
mkfifo "$work/stdin"
exec 3<>"$work/stdin"
"$stationsim" --port $((base + 5)) "${station[@]}" <"$work/stdin" >"$work/stationsim.out" 2>&1 &
sim_pid=$!
pids+=("$sim_pid")
"$gatesvc" --headless --folder "$work" >"$work/gatesvc.out" 2>&1 &
gate_pid=$!
pids+=("$gate_pid")

# The tables are in when `want` or more have been loaded and no new one came
# for two seconds.
loaded() { local n; n=$(grep -c " loaded: " "$work/data.log" 2>/dev/null || true); echo "${n:-0}"; }
wait_loaded() {
  local want=$1 deadline=$((SECONDS + 600)) last=-1 stable=0 n
  while [ $SECONDS -lt $deadline ]; do
    n=$(loaded)
    if [ "$n" -ge "$want" ] && [ "$n" = "$last" ]; then
      stable=$((stable + 1))
      [ $stable -ge 4 ] && break
    else
      stable=0
    fi
    last=$n
    sleep 0.5
  done
  if [ "$(loaded)" -lt "$want" ]; then
    echo "gatesvc loaded only $(loaded) tables" >&2
    exit 1
  fi
}
wait_loaded 9

# Nanoseconds on a processor, summed over the process's threads (finer than
# the clock ticks of /proc/PID/stat).
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f", s }'; }
# The figure NAME: gatesvc's peak resident memory (VmHWM) over its resident
# memory now (VmRSS); NOTE ends the anchor text.
report_peak() {
  local peak steady
  peak=$(awk '/^VmHWM/ { print $2 }' "/proc/$gate_pid/status")
  steady=$(awk '/^VmRSS/ { print $2 }' "/proc/$gate_pid/status")
  awk -v name="$1" -v note="$2" -v p="$peak" -v s="$steady" -v n="$objects" 'BEGIN {
    printf "figure: %s %.2f anchor: steady %.0f MB, peak %.0f MB, %d objects%s\n",
           name, p / s, s / 1024, p / 1024, n, note }'
}

case $mode in
  idle)
    sleep 5
    g0=$(cpu_ns "$gate_pid"); s0=$(cpu_ns "$sim_pid"); t0=$(date +%s.%N)
    sleep "$window"
    g1=$(cpu_ns "$gate_pid"); s1=$(cpu_ns "$sim_pid"); t1=$(date +%s.%N)
    awk -v g=$((g1 - g0)) -v s=$((s1 - s0)) -v t0="$t0" -v t1="$t1" 'BEGIN {
      secs = t1 - t0
      printf "figure: gatesvc_idle_cpu_percent %.3f anchor: stationsim (demo) in the same %.0f s: %.3f %%\n",
             100 * g / 1e9 / secs, secs, 100 * s / 1e9 / secs }'
    ;;
  memory)
    sleep 3
    report_peak replication_peak_over_steady_memory ""
    ;;
  reload)
    sleep 3
    kill "$sim_pid"
    wait "$sim_pid" 2>/dev/null || true
    "$stationsim" --port $((base + 5)) "${station[@]}" <"$work/stdin" >>"$work/stationsim.out" 2>&1 &
    sim_pid=$!
    pids+=("$sim_pid")
    wait_loaded 18
    sleep 3
    report_peak reload_peak_over_steady_memory ", reconnect"
    ;;
esac
