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
. bench/daemon_bench.sh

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
