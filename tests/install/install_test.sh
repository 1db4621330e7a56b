#!/usr/bin/env bash
# cmake --install puts the six programs and their man pages where they
# belong, and nothing else, with a staging root (DESTDIR) and without one.
# Usage: install_test.sh CMAKE BUILD_DIR MAN_DIR
set -euo pipefail
cmake=$1 build=$2 man_dir=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Below the installation prefix.
programs=(bin/pointlink bin/uisession bin/modem-sim bin/antenna-sim bin/patterncheck sbin/patterngen)
pages=(share/man/man1/pointlink.1 share/man/man1/uisession.1 share/man/man1/modem-sim.1
       share/man/man1/antenna-sim.1 share/man/man1/patterncheck.1 share/man/man8/patterngen.8)

# case | environment | --prefix | where the prefix lands
cases=(
  "staged for a package|DESTDIR=$work/stage|/usr|$work/stage/usr"
  "straight into a prefix||$work/prefix|$work/prefix"
)

failures=0
for row in "${cases[@]}"; do
  IFS='|' read -r name environment prefix root <<<"$row"
  fail() { echo "FAIL $name: $*"; failures=$((failures + 1)); }
  env $environment "$cmake" --install "$build" --prefix "$prefix" >/dev/null || { fail "cmake --install failed"; continue; }

  for program in "${programs[@]}"; do
    [ -x "$root/$program" ] || fail "no program $program"
  done
  for page in "${pages[@]}"; do
    cmp -s "$man_dir/$(basename "$page")" "$root/$page" || fail "no page $page, or not the one in man/"
  done
  expected=$(printf '%s\n' "${programs[@]}" "${pages[@]}" | sort)
  installed=$(cd "$root" && find . -type f | sed 's|^\./||' | sort)
  [ "$installed" = "$expected" ] || fail "installed files differ: $(diff <(echo "$expected") <(echo "$installed") | grep '^[<>]' | tr '\n' ' ')"
  # Nothing may land outside the prefix, say in DESTDIR's root.
  outside=$(find "$work" -type f | grep -v "^$root/" || true)
  [ -z "$outside" ] || fail "files outside the prefix: $outside"
  rm -rf "$work"/*
done

[ "$failures" -eq 0 ] && echo "${#cases[@]} installations, each with ${#programs[@]} programs and ${#pages[@]} pages"
exit $((failures > 0))
