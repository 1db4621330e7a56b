#!/usr/bin/env bash
# The package suite's steps, in a Debian 12 root of its own:
#   package_test.sh root ROOT SOURCE_DIR   ROOT: a fresh copy of scripts/build-package-root's root
#   package_test.sh install ROOT DEBS      apt-get install ./*.deb there, from the archive
#   package_test.sh check ROOT CHECK CONSUMER_DIR
#                                          one check of the installed packages:
#     help                every program that the package pointlink installs answers --help
#     man                 man -w finds every page that it installs, in its section
#     cmake_consumer      CONSUMER_DIR's program builds through find_package and
#     pkgconfig_consumer  through pkg-config, and gets "alarm leds" answered by modem-sim
#   package_test.sh remove ROOT
# Each command in the root runs in a mount namespace of its own, where /proc
# and /dev are mounted: they go with it, whichever way the command ends.
set -euo pipefail
step=$1 root=$2

# in_root [--isolated] SHELL_LINE: runs the line in bash inside the root, as
# root; --isolated: in a network namespace of its own too, loopback up, so
# that the fixed port 6700 is free.
in_root() {
  local net=()
  if [ "$1" = --isolated ]; then net=(--net); shift; fi
  unshare --mount --fork "${net[@]}" bash -c '
    set -e
    mount -t proc proc "$1/proc"
    mount --bind /dev "$1/dev"
    [ -z "$2" ] || ip link set lo up
    exec chroot "$1" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
      DEBIAN_FRONTEND=noninteractive bash -euo pipefail -c "$3"' in_root "$root" "${net[*]}" "$1"
}

case $step in
  root)
    source=$3
    cache=$("$source/scripts/build-package-root")
    rm -rf "$root"
    cp -a "$cache" "$root"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    # The hosts file that Debian's installer writes, which debootstrap leaves out.
    printf '%s\n' $'127.0.0.1\tlocalhost' $'127.0.1.1\tpackage-test' '' \
      '# The following lines are desirable for IPv6 capable hosts' \
      '::1     localhost ip6-localhost ip6-loopback' 'ff02::1 ip6-allnodes' 'ff02::2 ip6-allrouters' \
      > "$root/etc/hosts"
    echo "a fresh copy of $cache"
    ;;
  install)
    debs=$3
    mkdir -p "$root/tmp/debs"
    cp "$debs"/*.deb "$root/tmp/debs/"
    in_root 'apt-get update -qq && cd /tmp/debs && apt-get install -y -q ./*.deb'
    ;;
  check)
    check=$3 consumer=$4
    case $check in
      help)
        # Each answers with its usage; pointlink's is its one line, with the
        # status 255 that its page gives. patterngen takes no options, by
        # design: it is started, as root in a namespace without its
        # interface, and must say so (its first line), then ends at its next line.
        in_root --isolated '
          failures=0
          for program in $(dpkg -L pointlink | grep -E "^/usr/s?bin/."); do
            case ${program##*/} in
              patterngen) first=$(timeout 60 "$program" --help 2>&1 >/dev/null | head -n1) || true
                          expected="$program: No such interface: hdlc0" ;;
              *) first=$("$program" --help 2>&1 | head -n1) || true
                 expected="usage: ${program##*/} " ;;
            esac
            if [[ ${first,,} == "${expected,,}"* ]]; then echo "$program: $first"
            else echo "FAIL $program --help: \"$first\", not \"$expected...\""; failures=$((failures + 1)); fi
          done
          [ "$failures" -eq 0 ]'
        ;;
      man)
        in_root '
          failures=0
          for page in $(dpkg -L pointlink | grep -E "^/usr/share/man/man[0-9]/.+\.gz$"); do
            file=${page##*/} section=${page%/*} section=${section##*/man}
            found=$(man -w "$section" "${file%%.*}" 2>&1) || true
            if [ "$found" = "$page" ]; then echo "man -w $section ${file%%.*}: $found"
            else echo "FAIL man -w $section ${file%%.*}: \"$found\", not $page"; failures=$((failures + 1)); fi
          done
          [ "$failures" -gt 0 ] || [ -n "${page:-}" ] || { echo "FAIL no page installed"; failures=1; }
          [ "$failures" -eq 0 ]'
        ;;
      cmake_consumer | pkgconfig_consumer)
        rm -rf "$root/tmp/$check"
        cp -R "$consumer" "$root/tmp/$check"
        if [ "$check" = cmake_consumer ]; then
          build='cmake -S . -B build >/dev/null && cmake --build build >/dev/null && program=build/alarm-leds'
        else
          build='g++ -o alarm-leds alarm_leds.cpp $(pkg-config --cflags --libs pointlink-session) && program=./alarm-leds'
        fi
        # modem-sim answers what --leds says; the program must print it, and
        # the simulator's log show the request.
        in_root --isolated "cd /tmp/$check && $build"'
          modem-sim --leds "LEDs Red,Blink" < /dev/null > sim.log 2>&1 &
          sim=$!
          trap "kill $sim 2>/dev/null || true" EXIT
          until grep -q "listening on port 6700" sim.log; do
            kill -0 $sim 2>/dev/null || { cat sim.log; exit 1; }
            sleep 0.1
          done
          reply=$($program)
          kill $sim; wait $sim || true
          echo "reply: $reply"; cat sim.log
          [ "$reply" = "LEDs Red,Blink" ] || { echo "FAIL the reply is not the simulator'\''s LED text"; exit 1; }
          grep -q "text=\"alarm leds\"" sim.log || { echo "FAIL modem-sim logged no \"alarm leds\""; exit 1; }'
        ;;
      *) echo "no check $check" >&2; exit 2 ;;
    esac
    ;;
  remove)
    rm -rf "$root"
    ;;
  *) echo "usage: package_test.sh root|install|check|remove ROOT ..." >&2; exit 2 ;;
esac
