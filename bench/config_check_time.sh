#!/usr/bin/env bash
# Times "vantrix --check-config" on a large configuration: the sample rule files of etc/ with
# an "event.xml" of N definitions (default 20,000, eight parameters each), quotas and upload
# rules that name every one of them; and its peak resident memory. Peer in the same run:
# xmllint --noout on the same XML files (a well-formedness check alone).
#   bench/config_check_time.sh [BUILD_DIR] [N]   (default build/ and 20000)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
count="${2:-20000}"
daemon="$PWD/$build/src/vantrix"
[ -x "$daemon" ] || { echo "build $build first (vantrix)" >&2; exit 1; }

dir="$(mktemp -d /tmp/vantrix-check-bench-XXXXXX)"
trap 'rm -rf "$dir"' EXIT
cp etc/* "$dir/"
python3 - "$dir" "$count" <<'PY'
import sys
folder, count = sys.argv[1], int(sys.argv[2])
ids = [901000000 + i for i in range(count)]
with open(folder + "/event.xml", "w") as out:
    out.write('<?xml version="1.0"?>\n<EventConfig>\n')
    for eid in ids:
        out.write(f'  <Event id="{eid}" FaultType="FAULT" FaultLevel="GENERAL" PrivacyLevel="L1">\n')
        for p in range(8):
            out.write(f'    <Param id="{p + 1}" name="P{p}" type="string" len="64"/>\n')
        out.write('  </Event>\n')
    out.write('</EventConfig>\n')
with open(folder + "/event_quota.xml", "w") as out:
    out.write('<EventQuota>\n  <Stable>\n    <Summary defDailyCnt="200"/>\n')
    out.write('    <Domain name="app" eventMin="901000000" eventMax="901999999"/>\n')
    for eid in ids:
        out.write(f'    <Event eventId="{eid}" dailyCnt="20"/>\n')
    out.write('  </Stable>\n  <Dev>\n')
    out.write('    <Domain name="app" eventMin="901000000" eventMax="901999999"/>\n')
    out.write('  </Dev>\n</EventQuota>\n')
with open(folder + "/event_upload.xml", "w") as out:
    out.write('<UploadConfig>\n  <TemplateGroup>\n    <Template name="t">\n')
    out.write('      <Cmd run="uptime" FaultLevel="GENERAL" PrivacyLevel="L1"/>\n')
    out.write('    </Template>\n  </TemplateGroup>\n')
    for eid in ids:
        out.write(f'  <Event range="{eid}">\n    <Import template="t"/>\n')
        out.write(f'    <Path path="/data/log/{eid}.txt" FaultLevel="GENERAL" PrivacyLevel="L1"/>\n')
        out.write('  </Event>\n')
    out.write('</UploadConfig>\n')
PY
printf 'configuration: %s definitions, ' "$count"
du -cb "$dir"/*.xml | tail -1 | awk '{printf "%.1f MB of XML\n", $1 / 1e6}'

stats() {  # command... -> "seconds max_rss_kb"
  /usr/bin/time -f '%e %M' -o "$dir/time" "$@" >/dev/null 2>&1 || true
  tail -1 "$dir/time"
}
read -r secs rss < <(stats "$daemon" --check-config "$dir")
echo "vantrix --check-config: ${secs} s, peak RSS ${rss} KiB"
read -r secs rss < <(stats xmllint --noout "$dir"/*.xml)
echo "peer xmllint --noout:   ${secs} s, peak RSS ${rss} KiB"
