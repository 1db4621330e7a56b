#!/usr/bin/env bash
# The target bundle holds the six programs, built for 32-bit big-endian
# PowerPC and stripped, needing no library beyond the C and C++ runtime (ACE
# and libpcap are inside them), and the man pages and contrib/ files as they are in the tree.
# Usage: bundle_contents_test.sh TARBALL SOURCE_DIR
set -euo pipefail
tarball=$1 source=$2
readelf=powerpc-linux-gnu-readelf

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -xzf "$tarball" -C "$work"
root=$(echo "$work"/*)

programs=(usr/bin/pointlink usr/bin/uisession usr/bin/modem-sim usr/bin/antenna-sim usr/bin/patterncheck
          usr/sbin/patterngen)
# file in the bundle | its source in the tree
copies=(
  "usr/share/man/man1/pointlink.1   | man/pointlink.1"
  "usr/share/man/man1/uisession.1   | man/uisession.1"
  "usr/share/man/man1/modem-sim.1   | man/modem-sim.1"
  "usr/share/man/man1/antenna-sim.1 | man/antenna-sim.1"
  "usr/share/man/man1/patterncheck.1 | man/patterncheck.1"
  "usr/share/man/man8/patterngen.8  | man/patterngen.8"
)
for file in "$source"/contrib/*; do
  copies+=("contrib/${file##*/} | contrib/${file##*/}")
done
# What the controller provides; anything else, a shared ACE or libpcap above all, must not be needed.
runtime="libstdc++.so.6 libm.so.6 libgcc_s.so.1 libc.so.6"

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

expected=$( (printf '%s\n' "${programs[@]}"; for row in "${copies[@]}"; do echo "${row%%|*}" | xargs; done) | sort)
found=$(cd "$root" && find . -type f | sed 's|^\./||' | sort)
[ "$found" = "$expected" ] || fail "bundle's files: $(diff <(echo "$expected") <(echo "$found") | grep '^[<>]' | tr '\n' ' ')"

for program in "${programs[@]}"; do
  file=$root/$program
  [ -x "$file" ] || { fail "$program: missing or not executable"; continue; }
  header=$("$readelf" -h "$file")
  grep -q 'Class: *ELF32' <<<"$header" && grep -q 'big endian' <<<"$header" &&
    grep -q 'Machine: *PowerPC$' <<<"$header" || fail "$program: not a 32-bit big-endian PowerPC program"
  ! "$readelf" -S "$file" | grep -qE '\.symtab|\.debug' || fail "$program: not stripped"
  for library in $("$readelf" -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    [[ " $runtime " == *" $library "* ]] || fail "$program: needs $library"
  done
  echo "$program: $(stat -c %s "$file") octets"
done

for row in "${copies[@]}"; do
  inside=$(echo "${row%%|*}" | xargs) original=$(echo "${row#*|}" | xargs)
  cmp -s "$source/$original" "$root/$inside" || fail "$inside is not $original"
done

exit $((failures > 0))
