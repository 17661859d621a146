#!/usr/bin/env bash
# Fault events per second through the whole fault road of the sample phone (kernel node ->
# EventRadiator -> EventPrivacyCompliance -> EventStorageManager -> EventLogProcessor ->
# EventInfoPack, every other plugin of etc/plugin_config loaded beside them), next to the
# storage-only road (EventRadiator -> EventStorageManager) and bare_sqlite_events (SQLite
# alone with the daemon's statements) in the same run; records one at a time at a steady
# rate, each timed from its write into the node until its information line is written; the
# daemon's resident memory after 100,000 events and during a flood of 1,000,000 more; and the
# start-up time with the sample configuration until the control socket answers. Every
# commit of the daemon is durable (synchronous FULL).
#   one at a time: every event in a transaction of its own (vantrix.store.batchsize 1);
#   bursts: the default shared commits; 10,000 records written back to back each;
#   bare peers: one transaction per event at sync level 1 (NORMAL, the peer of the earlier
#     figures), one durable transaction per event (FULL; 1,000 events, since each waits for
#     its sync), one durable transaction for all 10,000;
#   steady: STEADY_RATE records a second (default 5,000) for STEADY_SECONDS (default 60).
# The records are event_node_driver's (40 ids, 1,000 parameter texts). The rule files are the
# sample phone's, with two additions the records need: definitions of the driver's ids
# (STATICS, GENERAL, L1, the two parameters it sends) and a quota that lets every occurrence
# through (so that neither the daily quota nor the hourly pacing drops one). No upload rule
# names these ids: the log decision is taken for every event and collects nothing. A run is
# timed until its last row is committed; the information writer comes after storage and
# has at most the source's 512 events in flight to finish then.
#   bench/fault_road_throughput.sh [BUILD_DIR]   (default build-bench/, see docs/performance.md)
# ROUNDS=N runs N rounds instead of three; QUICK=1 leaves out the memory and start-up runs
# (for looking at a change; the figures of docs/performance.md come from full runs).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/daemon_bench.sh

etc="$root/system/etc/vantrix"
cp etc/* "$etc/"
# The driver's ids: 901000000 + 100 * g + 0..39 for the ten groups a run uses.
python3 - "$etc/event.xml" <<'PY'
import sys
path = sys.argv[1]
text = open(path).read()
defs = []
for group in range(10):
    for k in range(40):
        defs.append('  <Event id="%d" FaultType="STATICS" FaultLevel="GENERAL" PrivacyLevel="L1">\n'
                    '    <Param id="1" name="n" type="int"/>\n'
                    '    <Param id="2" name="pkg" type="string" len="64"/>\n'
                    '  </Event>\n' % (901000000 + 100 * group + k))
end = text.rindex('</EventConfig>')
open(path, 'w').write(text[:end] + ''.join(defs) + text[end:])
PY
cat >"$etc/event_quota.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<EventQuota version="1.0">
  <Stable>
    <Summary defDailyCnt="200" defLogCnt="10" defLogSpace="300"/>
    <Domain name="bench" eventMin="901000000" eventMax="901000999" dailyCnt="2000000000"
            maxLogCnt="10" logSpace="300"/>
  </Stable>
</EventQuota>
XML
"$ctl" setprop persist.sys.vantrix.safecheck 0 >/dev/null
"$ctl" setprop ro.orba.build.region CN >/dev/null
"$ctl" setprop ro.product.locale zh-CN >/dev/null
"$ctl" setprop ro.build.version.incremental V14.0.3.0.ABCD >/dev/null
"$ctl" setprop persist.sys.vantrix.ue_mode on >/dev/null

storage_only() {
  printf '%s\n' 'plugins:2' 'EventRadiator[thread:radiator]:0 static' \
    'EventStorageManager[thread:storage]:0 static' 'pipelines:1' \
    'faultPipeline:EventStorageManager' 'pipelinetriggers:1' 'EventRadiator:faultPipeline'
}
use_config() {  # $1: sample | storage
  if [ "$1" = sample ]; then cp etc/plugin_config "$etc/plugin_config"; else storage_only >"$etc/plugin_config"; fi
  cp "$etc/plugin_config" "$etc/plugin_config_global"
}

road_daemon() {  # $1: sample | storage, $2: vantrix.store.batchsize
  use_config "$1"
  start_daemon "$2"
}
load_start=$(cut -d' ' -f1-3 /proc/loadavg)

# Three rounds; in each, every road runs 10,000 records one at a time and in bursts, each
# on a fresh daemon, and the bare program runs next to them.
declare -A runs
for ((round = 0; round < ${ROUNDS:-3}; round++)); do
  for road in storage sample; do
    road_daemon "$road" 1
    runs[$road-one]+=" $("$driver" stream "$node" "$db" 10000 $((901000000 + round * 100)))"
    road_daemon "$road" 0
    runs[$road-burst]+=" $("$driver" stream "$node" "$db" 10000 $((901000300 + round * 100)))"
  done
  runs[bare-one]+=" $(bare_run 10000 901000000 wal 1 1 | cut -d' ' -f1)"
  runs[bare-durable]+=" $(bare_run 1000 901000000 wal 1 2 | cut -d' ' -f1)"
  runs[bare-all]+=" $(bare_run 10000 901000000 wal 10000 2 | cut -d' ' -f1)"
done

# Records one at a time at a steady rate through the whole road, each timed from its write
# into the node until its line is in an information file: the rate kept, the median, 99th
# percentile and largest latency (ms), the most records written and not yet through at
# once, the records that never came through, and those whose own line the driver read
# (see event_node_driver). One fresh daemon per round.
steady_rate=(); steady_p50=(); steady_p99=(); steady_max=(); steady_most=(); steady_missing=(); steady_own=()
rate=${STEADY_RATE:-5000}
seconds=${STEADY_SECONDS:-60}
for ((round = 0; round < ${ROUNDS:-3}; round++)); do
  road_daemon sample 0
  mkdir -p "$root/data/orbalog/vantrix/0"  # watched before the first line makes it
  read -r kept p50 p99 worst most missing ownlines < <("$driver" steady "$node" "$db" $((rate * seconds)) \
    901000900 "$rate" "$root/data/orbalog/vantrix/0")
  steady_rate+=("$kept"); steady_p50+=("$p50"); steady_p99+=("$p99"); steady_max+=("$worst")
  steady_most+=("$most"); steady_missing+=("$missing"); steady_own+=("$ownlines")
done

# Where the time of the whole road goes: a profile of the daemon during one more burst of
# 10,000, when perf is at hand (PROFILE=0 leaves it out).
profile=""
if [ "${PROFILE:-1}" = 1 ] && command -v perf >/dev/null; then
  road_daemon sample 0
  perf record -q -F 999 -g -p "$pid" -o "$root/perf.data" 2>/dev/null &
  recorder=$!
  sleep 0.5
  "$driver" stream "$node" "$db" 10000 901000800 >/dev/null
  kill -INT "$recorder"; wait "$recorder" 2>/dev/null || true
  profile=$(perf report -i "$root/perf.data" --no-children --sort comm,dso,sym --stdio 2>/dev/null |
    grep -E '^ +[0-9.]+%' | sed -n 1,25p || true)
fi

# Memory of the whole road: 100,000 events in bursts of 1,000 (each stored before the next),
# then a flood of 1,000,000 written back to back as fast as the node takes them, sampled
# while it lasts: the road is some twenty times slower than the writer, so it holds the
# source for the whole flood.
idle=0; rss1=0; rss2=0; peak=0; samples=(); threads=0; startup=""
if [ "${QUICK:-0}" = 0 ]; then
road_daemon sample 0
idle=$(rss_kb)
for k in $(seq 0 99); do "$driver" stream "$node" "$db" 1000 901000600 >/dev/null; done
rss1=$(rss_kb)
"$driver" stream "$node" "$db" 1000000 901000700 >/dev/null &
flood=$!
while kill -0 "$flood" 2>/dev/null; do
  now=$(rss_kb)
  if [ "$now" -gt "$peak" ]; then peak=$now; fi
  samples+=("$now")
  sleep 0.05
done
wait "$flood"
rss2=$(rss_kb)
threads=$(ls "/proc/$pid/task" | wc -l)

# Start-up with the sample configuration: from the start of the process until its control
# socket accepts a connection, and until a first vantrixctl dump is answered (which includes
# the client's own start, measured alone against the running daemon).
kill -9 "$pid"; wait "$pid" 2>/dev/null || true; pid=""
startup=$(python3 - "$daemon" "$ctl" "$root/dev/socket/vantrix" "$root/daemon.log" <<'PY'
import os, socket, statistics, subprocess, sys, time
daemon, ctl, path, log = sys.argv[1:]
accept, answer, client = [], [], []
for _ in range(10):
    t0 = time.monotonic()
    proc = subprocess.Popen([daemon], stderr=open(log, 'a'))
    while True:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(path)
            break
        except OSError:
            pass
        finally:
            s.close()
    t1 = time.monotonic()
    subprocess.run([ctl, 'dump'], stdout=subprocess.DEVNULL, check=True)
    t2 = time.monotonic()
    subprocess.run([ctl, 'dump'], stdout=subprocess.DEVNULL, check=True)
    t3 = time.monotonic()
    proc.kill(); proc.wait()
    os.unlink(path)
    accept.append((t1 - t0) * 1000); answer.append((t2 - t0) * 1000); client.append((t3 - t2) * 1000)
print('start-up until the socket accepts: %.1f ms (runs: %s); until a first dump is answered: '
      '%.1f ms; one dump against the running daemon: %.1f ms'
      % (statistics.median(accept), ' '.join('%.1f' % a for a in accept),
         statistics.median(answer), statistics.median(client)))
PY
)
fi

m() { median ${runs[$1]}; }
echo "load average at the start: $load_start; at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "whole road, one at a time:     $(m sample-one) events/s  (runs:${runs[sample-one]})"
echo "whole road, bursts:            $(m sample-burst) events/s  (runs:${runs[sample-burst]})"
echo "storage only, one at a time:   $(m storage-one) events/s  (runs:${runs[storage-one]})"
echo "storage only, bursts:          $(m storage-burst) events/s  (runs:${runs[storage-burst]})"
echo "bare SQLite, one transaction per event, sync level 1: $(m bare-one) events/s  (runs:${runs[bare-one]})"
echo "bare SQLite, one durable transaction per event:      $(m bare-durable) events/s  (runs:${runs[bare-durable]})"
echo "bare SQLite, one durable transaction for all:         $(m bare-all) events/s  (runs:${runs[bare-all]})"
echo "whole road bursts / bare one per event at level 1: $(ratio "$(m sample-burst)" "$(m bare-one)");  / bare durable one per event: $(ratio "$(m sample-burst)" "$(m bare-durable)")"
echo "steady ${rate}/s for ${seconds} s, whole road, write to information line: rate kept $(median "${steady_rate[@]}")/s (runs: ${steady_rate[*]}); median $(median "${steady_p50[@]}") ms (runs: ${steady_p50[*]}); p99 $(median "${steady_p99[@]}") ms (runs: ${steady_p99[*]}); max $(median "${steady_max[@]}") ms (runs: ${steady_max[*]}); most records on their way at once $(median "${steady_most[@]}") (runs: ${steady_most[*]}); records that never came through: ${steady_missing[*]}; own lines read: ${steady_own[*]} of $((rate * seconds))"
echo "whole road RSS: idle ${idle} kB, after 100,000 events ${rss1} kB; during a flood of 1,000,000 at most ${peak} kB, after it ${rss2} kB; ${threads} threads"
echo "resident set during the flood, every 200th sample of 50 ms (kB): $(printf '%s\n' "${samples[@]}" | awk 'NR % 200 == 1' | tr '\n' ' ')"
if [ -n "$profile" ]; then
  echo "profile of the whole road during a burst of 10,000 (self time; thread, library, function):"
  echo "$profile"
fi
echo "$startup"
