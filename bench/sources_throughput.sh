#!/usr/bin/env bash
# Measures how fast kernel records travel from the event node, and from the exception-log
# node, to a recording plugin at the end of a pipeline, and the daemon's resident memory at
# idle and after the runs. Peer in the same run: the same writer feeding `cat` instead
# of the daemon (the cost of the node alone), and cat's own resident memory.
#   [RECORDS=20000] [ROUNDS=3] bench/sources_throughput.sh [BUILD_DIR]
#   (default build/, needs vantrix_testd)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
daemon="$PWD/$build/tests/vantrix_testd"
ctl="$PWD/$build/tools/vantrixctl/vantrixctl"
[ -x "$daemon" ] && [ -x "$ctl" ] || { echo "build $build first (vantrix_testd, vantrixctl)" >&2; exit 1; }

root="$(mktemp -d /tmp/vantrix-bench-XXXXXX)"
export VANTRIX_ROOT="$root"
pids=()
cleanup() { for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done; rm -rf "$root"; }
trap cleanup EXIT

mkdir -p "$root/system/etc/vantrix" "$root/dev"
mkfifo "$root/dev/zuev" "$root/dev/zu_exception_log"
cat > "$root/system/etc/vantrix/plugin_config" <<'CFG'
plugins:4
EventRadiator[thread:radiator]:0 static
EventLogturboSource[thread:logturbo]:0 static
EventRecorder[thread:recorder]:0 static
ReportRecorder[thread:perfrecorder]:0 static
pipelines:2
faultPipeline:EventRecorder
perfPipeline:ReportRecorder
pipelinetriggers:2
EventRadiator:faultPipeline
EventLogturboSource:perfPipeline
CFG

# The writer spins while it waits for each record to be taken, so it holds a core of its own.
# Where the scheduler puts the reader (the daemon's threads, or cat) beside it moved the rates
# twofold between rounds of one run; so with two cores or more the writer runs on the first
# and the reader, daemon or cat alike, on the second.
# taskset runs the program in its own process, so $! stays the reader's pid.
writer_core=(); reader_core=()
if [ "$(nproc)" -ge 2 ] && command -v taskset >/dev/null; then
  writer_core=(taskset -c 0); reader_core=(taskset -c 1)
fi

rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
record_file="$root/data/orbalog/vantrix/EventRecorder.jsonl"
lines() { [ -f "$record_file" ] && wc -l < "$record_file" || echo 0; }
log_record_file="$root/data/orbalog/vantrix/ReportRecorder.jsonl"
log_lines() { [ -f "$log_record_file" ] && wc -l < "$log_record_file" || echo 0; }

# Writes N records, one per write, each taken off the node before the next.
writer() {
  "${writer_core[@]}" python3 - "$1" "$2" <<'PY'
import fcntl, os, sys, termios, time, array
node, count = sys.argv[1], int(sys.argv[2])
fd = os.open(node, os.O_WRONLY)
buf = array.array('i', [0])
start = time.monotonic()
for i in range(count):
    os.write(fd, b"EventId %d -t %d -paraList {\"n\":%d,\"pkg\":\"com.example.app\"}" % (901000000 + i, i, i))
    while True:
        fcntl.ioctl(fd, termios.FIONREAD, buf, True)
        if buf[0] == 0:
            break
print("%.3f" % (time.monotonic() - start))
PY
}

"${reader_core[@]}" "$daemon" 2>"$root/daemon.log" &
dpid=$!
disown "$dpid"
pids+=("$dpid")
for _ in $(seq 1 500); do
  "$ctl" dump >/dev/null 2>&1 && break
  sleep 0.02
done
sleep 1
idle=$(rss_kb "$dpid")
base=$(lines)

n_ctl=1000
start=$(date +%s.%N)
for i in $(seq 1 $n_ctl); do "$ctl" inject-event $((901100000 + i)) "$i" '{"k":"v"}'; done
while [ "$(lines)" -lt $((base + n_ctl)) ]; do sleep 0.01; done
end=$(date +%s.%N)
ctl_rate=$(echo "$n_ctl / ($end - $start)" | bc -l)

# Rounds alternate the three runs, so that a busy moment of the machine falls on all of them
# alike; a round of 10,000 records lasts a tenth of a second, too short to judge alone.
n="${RECORDS:-20000}"
rounds="${ROUNDS:-3}"
mkfifo "$root/peer"
"${reader_core[@]}" cat < "$root/peer" > /dev/null &
cpid=$!
disown "$cpid"
pids+=("$cpid")
exec 9>"$root/peer"   # keep a writer so cat does not see the end early
raw_rates=(); log_rates=(); peer_rates=()
for round in $(seq 1 "$rounds"); do
  before=$(lines)
  secs=$(writer "$root/dev/zuev" "$n")
  while [ "$(lines)" -lt $((before + n)) ]; do sleep 0.01; done
  raw_rates+=("$(echo "$n / $secs" | bc -l)")

  # The exception-log node: its source takes one record per wake-up, whole, as the node
  # hands it out.
  log_before=$(log_lines)
  log_secs=$(writer "$root/dev/zu_exception_log" "$n")
  while [ "$(log_lines)" -lt $((log_before + n)) ]; do sleep 0.01; done
  log_rates+=("$(echo "$n / $log_secs" | bc -l)")

  # Peer: the same writer against cat draining a FIFO.
  peer_secs=$(writer "$root/peer" "$n")
  peer_rates+=("$(echo "$n / $peer_secs" | bc -l)")
  printf 'round %d: event node %.0f, exception-log node %.0f, cat %.0f records/s\n' "$round" \
    "${raw_rates[-1]}" "${log_rates[-1]}" "${peer_rates[-1]}"
done
after=$(rss_kb "$dpid")
cat_rss=$(rss_kb "$cpid")
exec 9>&-
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
raw_rate=$(median "${raw_rates[@]}")
log_rate=$(median "${log_rates[@]}")
peer_rate=$(median "${peer_rates[@]}")

printf 'records via vantrixctl inject-event (one process per record): %.0f events/s\n' "$ctl_rate"
printf 'median of %d rounds of %d records each:\n' "$rounds" "$n"
printf 'records via a resident writer, node to recording plugin:       %.0f events/s\n' "$raw_rate"
printf 'records via a resident writer, exception-log node to plugin:    %.0f events/s\n' "$log_rate"
printf 'peer: same writer, node drained by cat:                        %.0f records/s\n' "$peer_rate"
printf 'ratio to cat: event node %.2f, exception-log node %.2f\n' \
  "$(echo "$raw_rate / $peer_rate" | bc -l)" "$(echo "$log_rate / $peer_rate" | bc -l)"
printf 'daemon RSS idle: %s kB, after %d more events: %s kB; peer cat RSS: %s kB\n' "$idle" $((rounds * 2 * n + n_ctl)) "$after" "$cat_rss"
