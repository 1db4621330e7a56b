#!/usr/bin/env bash
# cmake --install puts the seven programs, their man pages and the session
# library's development files where they belong, and nothing else, with a
# staging root (DESTDIR) and without one; the component `programs` alone, which
# the target's bundle takes, is the controller's programs and pages. The
# pkg-config file names the prefix of the installation it belongs to.
# Usage: install_test.sh CMAKE BUILD_DIR MAN_DIR
set -euo pipefail
cmake=$1 build=$2 man_dir=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Below the installation prefix. The library directory is the build's
# CMAKE_INSTALL_LIBDIR (lib, or lib/<multiarch> when configured for /usr).
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
programs=(bin/pointlink bin/uisession bin/modem-sim bin/antenna-sim bin/patterncheck sbin/patterngen)
pages=(share/man/man1/pointlink.1 share/man/man1/uisession.1 share/man/man1/modem-sim.1
       share/man/man1/antenna-sim.1 share/man/man1/patterncheck.1 share/man/man8/patterngen.8)
host_only=(bin/link-relay share/man/man1/link-relay.1)
development=(include/pointlink-session/UISessionClientBase.h include/pointlink-session/SessionMessage.h
             include/pointlink-session/SessionFrame.h include/pointlink-session/ServerDefaults.h
             "$libdir/libpointlink-session.a" "$libdir/pkgconfig/pointlink-session.pc"
             "$libdir/cmake/PointlinkSession/PointlinkSessionConfig.cmake"
             "$libdir/cmake/PointlinkSession/PointlinkSessionConfigVersion.cmake"
             "$libdir/cmake/PointlinkSession/PointlinkSessionTargets.cmake"
             "$libdir/cmake/PointlinkSession/PointlinkSessionTargets-BUILDTYPE.cmake")
everything=("${programs[@]}" "${pages[@]}" "${host_only[@]}" "${development[@]}")

# case | environment | cmake --install's options | where the prefix lands | files expected there
cases=(
  "staged for a package|DESTDIR=$work/stage|--prefix /usr|$work/stage/usr|everything"
  "straight into a prefix||--prefix $work/prefix|$work/prefix|everything"
  "the bundle's component|DESTDIR=$work/stage|--prefix /usr --component programs|$work/stage/usr|bundle"
)

failures=0
for row in "${cases[@]}"; do
  IFS='|' read -r name environment options root files <<<"$row"
  fail() { echo "FAIL $name: $*"; failures=$((failures + 1)); }
  # shellcheck disable=SC2086   # the environment's and the options' words
  env $environment "$cmake" --install "$build" $options >/dev/null || { fail "cmake --install failed"; continue; }

  if [ "$files" = everything ]; then expected=("${everything[@]}"); else expected=("${programs[@]}" "${pages[@]}"); fi
  for program in "${programs[@]}" "${host_only[0]}"; do
    [[ " ${expected[*]} " != *" $program "* ]] || [ -x "$root/$program" ] || fail "no program $program"
  done
  for page in "${pages[@]}" "${host_only[1]}"; do
    [[ " ${expected[*]} " == *" $page "* ]] || continue
    cmp -s "$man_dir/$(basename "$page")" "$root/$page" || fail "no page $page, or not the one in man/"
    # In the section that the page declares on its .TH line, where man looks for it.
    declared=$(sed -n 's/^\.TH [^ ]* \([^ ]*\) .*/\1/p' "$man_dir/$(basename "$page")")
    [[ $page == share/man/man$declared/* ]] || fail "$page declares section $declared"
  done
  list=$(printf '%s\n' "${expected[@]}" | sort)
  # The imported target's file for the build type (relwithdebinfo, none, ...).
  installed=$(cd "$root" && find . -type f | sed 's|^\./||; s|\(Targets-\)[a-z]*\.cmake$|\1BUILDTYPE.cmake|' | sort)
  [ "$installed" = "$list" ] || fail "installed files differ: $(diff <(echo "$list") <(echo "$installed") | grep '^[<>]' | tr '\n' ' ')"
  # Nothing may land outside the prefix, say in DESTDIR's root.
  outside=$(find "$work" -type f | grep -v "^$root/" || true)
  [ -z "$outside" ] || fail "files outside the prefix: $outside"
  # The pkg-config file leads to this installation's headers, not to the
  # prefix that the build was configured with.
  if [ "$files" = everything ] && [ -z "$environment" ]; then
    cflags=$(PKG_CONFIG_PATH=$root/$libdir/pkgconfig pkg-config --cflags pointlink-session) ||
      fail "pkg-config does not find pointlink-session"
    [[ " $cflags " == *" -I$root/include/pointlink-session "* ]] || fail "pkg-config's flags $cflags miss $root/include"
  fi
  rm -rf "${work:?}"/*
done

[ "$failures" -eq 0 ] && echo "${#cases[@]} installations: ${#programs[@]} programs and ${#pages[@]} pages for" \
  "the controller, link-relay and its page, ${#development[@]} files of the session library"
exit $((failures > 0))
