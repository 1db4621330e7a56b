#!/usr/bin/env bash
# Boots the virtual controller once with the bundle under test and runs
# checks.sh on it, with the helper it needs; the whole console goes to LOG.
# Passes when the checks ran to their end; each check's result is a test of
# its own (check_result.sh).
# Usage: boot.sh SOURCE_DIR BUNDLE PROGRAM_DIR LOG
set -euo pipefail
top=$1 bundle=$2 programs=$3 log=$4
overlay=$(mktemp -d)
trap 'rm -rf "$overlay"' EXIT
checks=$overlay/usr/lib/pointlink-checks
mkdir -p "$checks"
cp "$(dirname "$0")/checks.sh" "$checks/checks"
cp "$programs/deaf-controller" "$checks/"
"$top/scripts/vm" --bundle "$bundle" --overlay "$overlay" --log "$log" -- /usr/lib/pointlink-checks/checks
grep -qx 'checks done' <(tr -d '\r' < "$log")
