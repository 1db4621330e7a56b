#!/usr/bin/env bash
# The bundle's pointlink, built for the target and stripped, run under the
# emulator against the native simulators, holds the same conversation as the
# native pointlink: the same lines to the controller, the same requests to the
# UI session server, the same message and exit status.
# Usage: bundle_talks_like_native.sh TARBALL NATIVE_PROGRAM_DIR EMULATOR...
set -euo pipefail
# pointlink's UI session server is on the fixed port 6700: the whole test runs
# in a network namespace of its own.
if [ -z "${IN_PRIVATE_NETNS:-}" ]; then
  exec env IN_PRIVATE_NETNS=1 unshare -n -- "$0" "$@"
fi
ip link set lo up
tarball=$1 native=$2
shift 2
emulator=("$@")

work=$(mktemp -d)
# Stops the simulators and pointlink still running: the shell's own jobs, so
# that no process that has already been waited for (its id maybe reused) is hit.
cleanup() {
  local running
  running=$(jobs -p)
  [ -z "$running" ] || kill $running 2>/dev/null || true
  wait
  rm -rf "$work"
}
trap cleanup EXIT

tar -xzf "$tarball" -C "$work" --wildcards '*/usr/bin/pointlink'
bundled=$(echo "$work"/*/usr/bin/pointlink)

# Waits for a line of FILE that matches PATTERN. The bound only keeps a broken
# run from hanging; no result depends on how long anything takes.
await() {
  local file=$1 pattern=$2 i
  for ((i = 0; i < 1200; i++)); do
    grep -qE -- "$pattern" "$file" && return 0
    sleep 0.05
  done
  echo "FAIL: no line \"$pattern\" in ${file#"$work"/}:" >&2
  cat "$file" >&2
  exit 1
}

# What happens at each of pointlink's probes, request k being the probe of
# cycle k. modem-sim holds every probe until it is told to answer it, so a
# chunk that the controller sends while probe k is held is read in cycle k + 1.
#   request | to the controller's side (antenna-sim) | to the modem's side (modem-sim)
script=(
  "1 |                | next"
  "2 | a 3            | next"
  "3 |                | next"
  "4 |                | next"
  "5 |                | next"
  "6 |                | leds LEDs Red,Off"
  "7 |                | next"
  "8 |                | leds LEDs Green,Off"
  "9 |                | close"
)
# The conversation that script makes, as the controller sees it.
expected_lines="< I Verimond Z-Tarn
< L 1 1
< L 1 1
< L 1 1
< L 0 1
< L 1 1
link closed by the bridge"

# Runs pointlink (the command given) against freshly started native
# simulators through the script; leaves the transcript in $work/NAME.transcript.
converse() {
  local name=$1 dir=$work/$1 row k chunk directive status=0
  shift
  mkdir "$dir"
  mkfifo "$dir/modem.in" "$dir/antenna.in"
  "$native/modem-sim" --step <"$dir/modem.in" >"$dir/modem.log" &
  local modem=$!
  exec 3>"$dir/modem.in"
  "$native/antenna-sim" -p 5000 <"$dir/antenna.in" >"$dir/antenna.log" &
  local antenna=$!
  exec 4>"$dir/antenna.in"
  await "$dir/modem.log" '^listening on port 6700$'
  await "$dir/antenna.log" 'listening on port 5000$'

  "$@" 127.0.0.1 5000 2>"$dir/pointlink.err" &
  local pointlink=$!
  for row in "${script[@]}"; do
    IFS='|' read -r k chunk directive <<<"$row"
    k=$(xargs <<<"$k") chunk=$(xargs <<<"$chunk") directive=$(xargs <<<"$directive")
    await "$dir/modem.log" "^request $k "
    if [ -n "$chunk" ]; then
      echo "$chunk" >&4
      await "$dir/antenna.log" "> $chunk\$"
    fi
    echo "$directive" >&3
  done
  wait "$pointlink" || status=$?
  wait "$antenna"
  exec 3>&- 4>&-

  {
    echo "--- pointlink, exit status $status"
    cat "$dir/pointlink.err"
    echo "--- antenna-sim"
    sed -E 's/^[0-9:.]+  //' "$dir/antenna.log"
    echo "--- modem-sim"
    await "$dir/modem.log" '^connection closed$'
    cat "$dir/modem.log"
  } >"$work/$name.transcript"
  # modem-sim serves until it is stopped; the next run needs its port.
  kill "$modem"
  wait "$modem" || true
}

converse native "$native/pointlink"
converse bundled "${emulator[@]}" "$bundled"

failures=0
if ! diff -u "$work/native.transcript" "$work/bundled.transcript"; then
  echo "FAIL: the bundle's pointlink under the emulator talks otherwise than the native one"
  failures=1
fi
if [ "$(grep -E '^(< |link closed)' "$work/native.transcript")" != "$expected_lines" ]; then
  echo "FAIL: the conversation is not the one the script makes:"
  cat "$work/native.transcript"
  failures=1
fi
[ "$failures" -eq 0 ] && { echo "the same conversation, native and bundled:"; cat "$work/native.transcript"; }
exit $failures
