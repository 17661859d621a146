#!/usr/bin/env bash
# Fault events per second through the storage plugin alone (kernel node -> EventRadiator ->
# EventStorageManager) in the real daemon, next to bare_sqlite_events (SQLite alone with the
# daemon's statements, pragmas and journal) in the same run, and the daemon's resident
# memory after 100,000 and 200,000 events and during and after a flood.
#   one at a time: every event in a transaction of its own (vantrix.store.batchsize 1), as
#     the bare program's one transaction per event; 10,000 records written back to back;
#   bursts: the default shared commits; 10,000 records written back to back;
#   latency: each record waits until its row is committed before the next is written.
# event_node_driver writes one record per write and the next once the daemon has read the
# previous one (see its header); a run is timed until its last row is committed. Every
# daemon run is followed by its bare peer; three rounds, the medians are printed.
#   bench/storage_throughput.sh [BUILD_DIR]   (default build-bench/, see docs/performance.md)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-bench}"
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
daemon="$build/src/vantrix"
ctl="$build/tools/vantrixctl/vantrixctl"
driver="$build/bench/event_node_driver"
bare="$build/bench/bare_sqlite_events"
for b in "$daemon" "$ctl" "$driver" "$bare"; do
  [ -x "$b" ] || { echo "build $build first (vantrix vantrixctl event_node_driver bare_sqlite_events)" >&2; exit 1; }
done

root="$(mktemp -d /tmp/vantrix-storage-bench-XXXXXX)"
export VANTRIX_ROOT="$root"
pid=""
cleanup() { if [ -n "$pid" ]; then kill -9 "$pid" 2>/dev/null || true; fi; rm -rf "$root"; }
trap cleanup EXIT

mkdir -p "$root/system/etc/vantrix" "$root/dev"
mkfifo "$root/dev/zuev" "$root/dev/zu_exception_log"
cp bench/bench_event_quota.xml "$root/system/etc/vantrix/event_quota.xml"
cp etc/event_upload.xml "$root/system/etc/vantrix/"
cat > "$root/system/etc/vantrix/plugin_config" <<'CFG'
plugins:2
EventRadiator[thread:radiator]:0 static
EventStorageManager[thread:storage]:0 static
pipelines:1
faultPipeline:EventStorageManager
pipelinetriggers:1
EventRadiator:faultPipeline
CFG
cp "$root/system/etc/vantrix/plugin_config" "$root/system/etc/vantrix/plugin_config_global"

db="$root/data/orbalog/vantrix/event.db"
node="$root/dev/zuev"
start_daemon() {  # $1: vantrix.store.batchsize, empty for the default
  if [ -n "$pid" ]; then kill -9 "$pid"; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$root/data/orbalog/vantrix"
  "$ctl" setprop vantrix.store.batchsize "${1:-0}" >/dev/null
  "$daemon" 2>>"$root/daemon.log" &
  pid=$!
  for _ in $(seq 1 500); do
    "$ctl" dump >/dev/null 2>&1 && break
    sleep 0.02
  done
  sleep 1
}
rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$pid/status"; }
median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
bare_run() { rm -f "$root"/bare.db*; "$bare" "$root/bare.db" "$@"; }
# CPU time of the daemon's storage thread so far, in microseconds.
storage_cpu_us() {
  for t in /proc/"$pid"/task/*; do
    if [ "$(cat "$t/comm")" = storage ]; then awk '{printf "%d", $1 / 1000}' "$t/schedstat"; fi
  done
}
load_start=$(cut -d' ' -f1-3 /proc/loadavg)

# One at a time: every event in a transaction of its own, next to the bare program's one
# transaction per event; then the round trip of single events.
start_daemon 1
single=(); latency=(); bare_one=(); cpu_one=(); bare_cpu_one=()
for round in 0 1 2; do
  before=$(storage_cpu_us)
  single+=("$("$driver" stream "$node" "$db" 10000 $((901000000 + round * 100)))")
  cpu_one+=($(( ($(storage_cpu_us) - before) / 10000 )))
  read -r rate cpu < <(bare_run 10000 901000000 wal 1)
  bare_one+=("$rate"); bare_cpu_one+=("$cpu")
  latency+=("$("$driver" latency "$node" "$db" 2000 $((901010000 + round * 100)))")
done

# Bursts: events that wait on the storage loop share a commit.
start_daemon ""
idle=$(rss_kb)
burst=(); bare_batch=(); cpu_batch=(); bare_cpu_batch=()
for round in 0 1 2; do
  before=$(storage_cpu_us)
  burst+=("$("$driver" stream "$node" "$db" 10000 $((901020000 + round * 100)))")
  cpu_batch+=($(( ($(storage_cpu_us) - before) / 10000 )))
  read -r rate cpu < <(bare_run 10000 901000000 wal 10000)
  bare_batch+=("$rate"); bare_cpu_batch+=("$cpu")
done

# Memory: 100,000 more events over 1,000 ids in bursts of 1,000 (each burst stored before
# the next is written), then 100,000 more; then 100,000 written back to back in one flood,
# with the resident set sampled while it lasts.
paced() {
  for k in $(seq 0 99); do "$driver" stream "$node" "$db" 1000 $(($1 + k * 1000)) 1000 >/dev/null; done
}
paced 901100000
rss1=$(rss_kb)
paced 901300000
rss2=$(rss_kb)
"$driver" stream "$node" "$db" 100000 901500000 1000 >/dev/null &
flood=$!
peak=0
while kill -0 "$flood" 2>/dev/null; do
  now=$(rss_kb)
  if [ "$now" -gt "$peak" ]; then peak=$now; fi
  sleep 0.05
done
wait "$flood"
rss3=$(rss_kb)

one=$(median "${single[@]}"); bare1=$(median "${bare_one[@]}"); bursts=$(median "${burst[@]}")
echo "load average at the start: $load_start; at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "one at a time (vantrix.store.batchsize 1), 10,000 back to back: $one events/s  (runs: ${single[*]})"
echo "peer: bare SQLite, one transaction per event:                  $bare1 events/s  (runs: ${bare_one[*]})"
echo "bursts (shared commits, the default), 10,000 back to back:     $bursts events/s  (runs: ${burst[*]})"
echo "peer: bare SQLite, one transaction for all 10,000:             $(median "${bare_batch[@]}") events/s  (runs: ${bare_batch[*]})"
echo "latency: each record waits for its commit:                     $(median "${latency[@]}") events/s  (runs: ${latency[*]})"
echo "one at a time / bare one per event: $(ratio "$one" "$bare1");  bursts / bare one per event: $(ratio "$bursts" "$bare1")"
echo "CPU per event, one at a time: storage thread $(median "${cpu_one[@]}") us, bare SQLite $(median "${bare_cpu_one[@]}") us"
echo "CPU per event, bursts:        storage thread $(median "${cpu_batch[@]}") us, bare SQLite $(median "${bare_cpu_batch[@]}") us"
echo "daemon RSS: idle ${idle} kB, after 100,000 more events ${rss1} kB, after 200,000 ${rss2} kB"
echo "daemon RSS during a flood of 100,000 more written back to back: at most ${peak} kB; after it ${rss3} kB"
echo "database: $(du -k "$db" | cut -f1) kB, $(sqlite3 "$db" 'select count(*) from event_info') event_info rows"
