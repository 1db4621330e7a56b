#!/usr/bin/env bash
# The result of one check of checks.sh, from the console LOG of the boot that
# ran them: passes on "CHECK NAME ok"; fails on "CHECK NAME FAIL reason",
# showing the check's files, and when no line for the check is there.
# Usage: check_result.sh LOG NAME
set -euo pipefail
log=$1 name=$2
console=$(tr -d '\r' < "$log")
result=$(grep -E "^CHECK $name (ok|FAIL)( |$)" <<<"$console" || true)
case $result in
  "CHECK $name ok") exit 0 ;;
  "") echo "no line for the check $name on the console ($log)" ;;
  *) grep -F "| $name: " <<<"$console" || true
     echo "$result" ;;
esac
exit 1
