# Shared by the scripts that drive the production daemon through its kernel event node
# (storage_throughput.sh, fault_road_throughput.sh); sourced, never run. After sourcing:
# the binaries of the build folder named by $1 (default build-bench/), a throw-away root
# exported as VANTRIX_ROOT with the two nodes, and the helpers below. `pid` is the running
# daemon's, killed with the root when the script ends.
build="${1:-build-bench}"
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
daemon="$build/src/vantrix"
ctl="$build/tools/vantrixctl/vantrixctl"
driver="$build/bench/event_node_driver"
bare="$build/bench/bare_sqlite_events"
for b in "$daemon" "$ctl" "$driver" "$bare"; do
  [ -x "$b" ] || { echo "build $build first (vantrix vantrixctl event_node_driver bare_sqlite_events)" >&2; exit 1; }
done

root="$(mktemp -d /tmp/vantrix-bench-XXXXXX)"
export VANTRIX_ROOT="$root"
pid=""
cleanup() { if [ -n "$pid" ]; then kill -9 "$pid" 2>/dev/null || true; fi; rm -rf "$root"; }
trap cleanup EXIT
mkdir -p "$root/system/etc/vantrix" "$root/dev"
mkfifo "$root/dev/zuev" "$root/dev/zu_exception_log"
db="$root/data/orbalog/vantrix/event.db"
node="$root/dev/zuev"

# Starts the daemon on a fresh work directory with vantrix.store.batchsize $1 (0: the
# default shared commits) and waits until it answers and has settled.
start_daemon() {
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
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# The bare program on a fresh file; prints its events per second and CPU per event.
bare_run() { rm -f "$root"/bare.db*; "$bare" "$root/bare.db" "$@"; }
