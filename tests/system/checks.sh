#!/bin/sh
# The system checks, run by BusyBox's shell on the virtual controller (as
# root, by scripts/vm, with the bundle installed under /usr). Each check
# prints one line on the console: "CHECK name ok", or "CHECK name FAIL reason"
# after the lines of its files ("| name: ..."). The host makes one test of
# each "run_check" line below, in the order they run.
# Every wait is bounded only to keep a broken run from hanging; no result
# depends on how long anything takes.
helpers=$(cd "$(dirname "$0")" && pwd)
self=$helpers/$(basename "$0")
work=/tmp/checks

# --- helpers of the checks

# Ends the check with its reason.
fail() {
  echo "$*" > reason
  exit 1
}

# Waits for a line of FILE that matches the extended PATTERN.
await() {
  i=0
  while ! grep -qE -- "$2" "$1" 2>/dev/null; do
    i=$((i + 1))
    [ $i -le 1200 ] || fail "no line \"$2\" in $1"
    sleep 0.1
  done
}

# Waits until FILE has at least COUNT lines that match PATTERN.
await_count() {
  i=0
  while [ "$(grep -cE -- "$2" "$1" 2>/dev/null)" -lt "$3" ]; do
    i=$((i + 1))
    [ $i -le 1200 ] || fail "fewer than $3 lines \"$2\" in $1"
    sleep 0.1
  done
}

# Stops the processes that the check started (their ids in the file started).
stop_started() {
  [ -f started ] && kill $(cat started) 2>/dev/null
  rm -f started
  # Gone before the next check looks at the processes.
  wait
}
# Starts a program (not a function: its process is the one stopped) in the
# background, to be stopped at the check's end.
start() {
  "$@" &
  echo $! >> started
}

# An interface hdlc0 with its far end watch0: a veth pair without IPv6, so
# that nothing but what is sent on hdlc0 reaches watch0.
veth_hdlc0() {
  # BusyBox's ip cannot name the far end: the kernel calls it veth0.
  ip link add hdlc0 type veth || fail "no veth pair"
  ip link set veth0 name watch0
  for interface in hdlc0 watch0; do
    echo 1 > /proc/sys/net/ipv6/conf/$interface/disable_ipv6
    ip link set $interface up
  done
}

# Starts patterngen (the COMMAND given) on hdlc0, and patterncheck on watch0
# before it: the first 200 packets that arrive must all be clean.
frames_from() {
  veth_hdlc0
  start patterncheck -i watch0 -c 200 > patterncheck.out 2> patterncheck.err
  checker=$!
  await patterncheck.err 'listening on watch0'
  start "$@" 2> patterngen.err
  wait $checker || fail "patterncheck: status $?, $(grep -m1 -i 'lost\|packets' patterncheck.out)"
  [ ! -s patterngen.err ] || fail "patterngen wrote: $(head -n1 patterngen.err)"
}

# Starts patterngen (the COMMAND given) and checks that its first three
# lines on standard error are all LINE.
reports() {
  line=$1
  shift
  start "$@" 2> patterngen.err
  await_count patterngen.err . 3
  head -n3 patterngen.err > first
  [ "$(sort -u first)" = "$line" ] || fail "patterngen wrote: $(head -n1 first)"
}

# --- the checks

check_architecture() {
  machine=$(uname -m)
  [ "$machine" = ppc ] || fail "the kernel's machine is $machine, not ppc"
  # The ELF header of each program: 32-bit (1), big-endian (2), PowerPC (20).
  for program in /usr/bin/pointlink /usr/bin/uisession /usr/bin/modem-sim /usr/bin/antenna-sim \
                 /usr/bin/patterncheck /usr/sbin/patterngen; do
    header=$(od -An -tx1 -N20 "$program" | tr -d ' \n')
    class=$(echo "$header" | cut -c9-12) elf_machine=$(echo "$header" | cut -c37-40)
    [ "$class" = 0102 ] && [ "$elf_machine" = 0014 ] || fail "$program: not a 32-bit big-endian PowerPC program"
  done
  status=0
  /usr/bin/pointlink > usage || status=$?
  [ $status -eq 255 ] && [ "$(cat usage)" = "Usage: pointlink <ip addr> <port>" ] ||
    fail "pointlink without arguments: status $status, \"$(cat usage)\""
}

check_uisession() {
  status=0
  uisession alarm leds 2> unreached || status=$?
  [ $status -eq 3 ] && [ "$(cat unreached)" = "uisession: Not Connected: localhost port 6700, Connection refused" ] ||
    fail "without a server: status $status, \"$(cat unreached)\""
  echo 'show version | 1 | Verimond Z-Tarn 2.3' > commands.table
  start modem-sim -t commands.table > modem.log
  await modem.log '^listening on port 6700$'
  [ "$(uisession alarm leds)" = "LEDs Green,Off" ] || fail "alarm leds: \"$(uisession alarm leds)\""
  [ "$(uisession show version)" = "Verimond Z-Tarn 2.3" ] || fail "show version from the table"
  status=0
  uisession reboot > refused || status=$?
  [ $status -eq 1 ] && [ "$(cat refused)" = "!unknown command: reboot" ] ||
    fail "reboot: status $status, \"$(cat refused)\""
}

# pointlink against both simulators, cycle by cycle: modem-sim holds every
# probe until the row for it lets it go, so that request k marks cycle k, and
# a chunk the controller sends while probe k is held is read in cycle k + 1.
#   request | the controller's directive | the modem's | what the controller logs then
conversation="
1 |        | next
2 | a 3    | next                 | > a 3
3 |        | next
4 |        | next
5 |        | next
6 |        | leds LEDs Red,Off
7 |        | next
8 |        | leds LEDs Green,Off
9 | /close | next                 | closed the link"

# Holds the conversation and leaves its transcript in $work/conversation:
# the controller's lines (antenna.lines), the simulators' logs, pointlink's
# messages and exit status.
check_pointlink_conversation() {
  mkfifo modem.in antenna.in
  # Opening a pipe waits for its other end: the programs open theirs in the background.
  modem-sim --step < modem.in > modem.log &
  echo $! >> started
  exec 3> modem.in
  antenna-sim -p 5000 < antenna.in > antenna.log &
  echo $! >> started
  exec 4> antenna.in
  await modem.log '^listening on port 6700$'
  await antenna.log 'listening on port 5000$'
  start pointlink 127.0.0.1 5000 2> pointlink.err
  pointlink=$!
  echo "$conversation" | while IFS='|' read -r k chunk directive logged; do
    [ -n "$k" ] || continue
    await modem.log "^request $(echo $k) "
    chunk=$(echo $chunk) directive=$(echo $directive) logged=$(echo $logged)
    if [ -n "$chunk" ]; then
      echo "$chunk" >&4
      await antenna.log "  $logged\$"
    fi
    echo "$directive" >&3
  done || fail "$(cat reason)"
  status=0
  wait $pointlink || status=$?
  echo $status > pointlink.status
  await modem.log '^connection closed$'
  sed -E 's/^[0-9:.]+  //' antenna.log > antenna.lines
  rm -rf "$work/conversation"
  cp -R . "$work/conversation"
}

# The checks on the conversation's transcript.
bridge_lines() {   # the lines from pointlink, in order
  sed -n 's/^< //p' "$work/conversation/antenna.lines"
}
check_pointlink_identification() {
  [ "$(bridge_lines | head -n1)" = "I Verimond Z-Tarn" ] || fail "first line: \"$(bridge_lines | head -n1)\""
}
check_pointlink_status_lines() {
  grep -q '^request 1 clientId=0 clientTag=0 text="alarm leds"$' "$work/conversation/modem.log" ||
    fail "no \"alarm leds\" request"
  # One a cycle while the interval is 1: cycles 1 and 2.
  [ "$(bridge_lines | sed -n 2,3p | tr '\n' ,)" = "L 1 1,L 1 1," ] || fail "cycles 1 and 2: $(bridge_lines | sed -n 2,3p)"
}
check_pointlink_interval_command() {
  # "a 3", read in cycle 3, leaves one line in cycles 3 to 5, where there were
  # three: before the change, the lines of cycles 1, 2 and 5.
  before=$(bridge_lines | sed '/^L 0 1$/,$d' | grep -c '^L 1 1$')
  [ "$before" -eq 3 ] || fail "$before status lines before the change, not 3"
}
check_pointlink_status_change() {
  # Red in cycle 6 and green in cycle 8, each reported at once.
  [ "$(bridge_lines | tail -n2 | tr '\n' ,)" = "L 0 1,L 1 1," ] || fail "last lines: $(bridge_lines | tail -n2)"
}
check_pointlink_controller_close() {
  [ "$(cat "$work/conversation/pointlink.status")" = 0 ] &&
    [ "$(cat "$work/conversation/pointlink.err")" = "Client close" ] ||
    fail "pointlink: status $(cat "$work/conversation/pointlink.status"), \"$(cat "$work/conversation/pointlink.err")\""
}

# The pointlink that init started, through the shell of the inittab line.
init_pointlink() {
  for pid in $(pidof pointlink); do
    shell=$(sed -n 's/^PPid:[[:space:]]*//p' /proc/$pid/status)
    [ "$(sed -n 's/^PPid:[[:space:]]*//p' /proc/$shell/status)" = 1 ] && echo $pid
  done
}

# The line of contrib/inittab.pointlink in /etc/inittab: pointlink runs
# against the simulators that init keeps running, and each time the
# controller closes the link, init starts a fresh pointlink that connects again.
check_init_restarts_pointlink() {
  log=/var/log/antenna-sim.log
  grep -q '^::respawn:.*/usr/bin/pointlink' /etc/inittab || fail "no pointlink line in /etc/inittab"
  for link in 1 2 3; do
    await_count $log '< I Verimond Z-Tarn$' $link
    pids="$pids $(init_pointlink)"
    echo /close > /run/antenna-sim.in
    await_count $log 'closed the link$' $link
  done
  await_count $log '< I Verimond Z-Tarn$' 4
  pids="$pids $(init_pointlink)"
  [ "$(echo $pids | tr ' ' '\n' | sort -u | wc -l)" -eq 4 ] || fail "pointlink processes: $pids"
}

check_patterngen_frames() {
  frames_from /usr/sbin/patterngen
}
check_patterngen_no_interface() {
  reports "/usr/sbin/patterngen: No such interface: hdlc0" /usr/sbin/patterngen
}
check_patterngen_interface_down() {
  ip link add hdlc0 type dummy || fail "no dummy interface"
  reports "/usr/sbin/patterngen: Interface hdlc0 is down" /usr/sbin/patterngen
}
# "su ... -c 'exec "$0"' PROGRAM" runs PROGRAM as the ordinary user "nobody",
# in su's own process, so that stopping that process stops the program.
check_patterngen_ordinary_user() {
  veth_hdlc0
  reports "/usr/sbin/patterngen: Sorry but need the su rights!" \
    su -s /bin/sh nobody -c 'exec "$0"' /usr/sbin/patterngen
}
# A copy owned by root with the set-user-id bit, started by an ordinary user,
# sends: the kernel starts the PowerPC program itself.
check_patterngen_set_user_id_root() {
  mkdir -m 755 /tmp/setuid
  cp /usr/sbin/patterngen /tmp/setuid/patterngen
  chown 0:0 /tmp/setuid/patterngen
  chmod 4755 /tmp/setuid/patterngen
  frames_from su -s /bin/sh nobody -c 'exec "$0"' /tmp/setuid/patterngen
  rm -rf /tmp/setuid
}

# A controller that stops reading must not stop pointlink's cycle: with the
# socket buffers cut to 4 KiB, some 500 status lines fill them, and the
# requests to the modem must go on well past that. (Not too far: pointlink's
# limit on unacknowledged data ends a link whose controller has read nothing
# for 30 s; here 2,500 requests take some 6 s.)
check_controller_stops_reading() {
  echo "4096 4096 4096" > /proc/sys/net/ipv4/tcp_rmem
  echo "4096 4096 4096" > /proc/sys/net/ipv4/tcp_wmem
  start modem-sim > modem.log
  await modem.log '^listening on port 6700$'
  start "$helpers/deaf-controller" 5000 > controller.log
  await controller.log '^listening$'
  start pointlink 127.0.0.1 5000
  await controller.log '^bridge connected$'
  target=2500 last=0 still=0
  while ! grep -q "^request $target " modem.log; do
    now=$(grep -c '^request ' modem.log)
    if [ "$now" -eq "$last" ]; then
      still=$((still + 1))
      # Even with nothing to read, a cycle ends after a second.
      [ $still -le 30 ] || fail "the requests stopped at $now"
    else
      still=0 last=$now
    fi
    sleep 1
  done
}

# --- running them

# Runs one check in a private network namespace (its own loopback, ports and
# interfaces) and a folder of its own; prints its result line.
run_check() {
  name=$1
  dir=$work/$name
  mkdir -p "$dir"
  if (cd "$dir" && unshare -n "$self" --in-namespace "$name") > "$dir/output" 2>&1; then
    echo "CHECK $name ok"
  else
    for file in "$dir"/*; do
      [ -f "$file" ] && tail -n 8 "$file" | sed "s#^#| $name: ${file##*/}: #"
    done
    echo "CHECK $name FAIL $(cat "$dir/reason" 2>/dev/null || echo "ended without a reason")"
  fi
}

if [ "${1:-}" = --in-namespace ]; then
  ip link set lo up
  trap stop_started EXIT
  "check_$2"
  exit
fi

rm -rf "$work"
mkdir -p "$work"
run_check architecture
run_check uisession
run_check pointlink_conversation
run_check pointlink_identification
run_check pointlink_status_lines
run_check pointlink_interval_command
run_check pointlink_status_change
run_check pointlink_controller_close
run_check patterngen_frames
run_check patterngen_no_interface
run_check patterngen_interface_down
run_check patterngen_ordinary_user
run_check patterngen_set_user_id_root
run_check controller_stops_reading
# Last: it runs in the controller's own network namespace, where init runs
# pointlink and the simulators.
run_check init_restarts_pointlink
echo "checks done"
