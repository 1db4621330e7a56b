#!/usr/bin/env bash
# apt_get (scripts/apt.sh) waits while another program holds apt's locks: an
# apt-get that fails twice with apt's own lock message, then succeeds, is run
# three times, the waiting said once, and the result is success; any other
# failure is passed on at once with apt's message.
# Usage: apt_wait_test.sh SCRIPTS_DIR
set -uo pipefail
scripts=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A stand-in for apt-get on the PATH: fails while the count file says so.
cat > "$work/apt-get" <<'STUB'
#!/usr/bin/env bash
n=$(cat "$STUB_DIR/count")
echo $((n + 1)) > "$STUB_DIR/count"
if [ "$n" -lt "$STUB_LOCKED" ]; then
  echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 1 (apt-get)" >&2
  exit 100
fi
[ "$STUB_FAIL" = 1 ] && { echo "E: Unable to locate package nothing" >&2; exit 100; }
exit 0
STUB
chmod +x "$work/apt-get"
export STUB_DIR=$work PATH="$work:$PATH" apt_retry_seconds=0

failures=0
check() {   # legend, locked tries, then fail?, expected status, expected tries, expected waiting lines
  local legend=$1
  echo 0 > "$work/count"
  export STUB_LOCKED=$2 STUB_FAIL=$3
  err=$(bash -c ". '$scripts/apt.sh'; apt_get update -qq" 2>&1 >/dev/null)
  status=$?
  tries=$(cat "$work/count")
  waits=$(grep -c 'waiting for the package manager' <<<"$err")
  if [ "$status" -ne "$4" ] || [ "$tries" -ne "$5" ] || [ "$waits" -ne "$6" ]; then
    echo "FAIL $legend: status $status, $tries tries, $waits waiting lines; stderr: $err"
    failures=$((failures + 1))
  fi
}
check "free lock"                  0 0 0   1 0
check "locked twice, then free"    2 0 0   3 1
check "another failure"            0 1 100 1 0
check "locked, then another failure" 1 1 100 2 1
[ "$failures" -eq 0 ] && echo "apt_get waits for the lock and passes other failures on"
exit $((failures > 0))
