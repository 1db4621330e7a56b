#!/usr/bin/env bash
# Each man page renders without a single warning, has the sections a reader
# looks for, and names every option, every directive and the usage line that
# its program prints, so that a page cannot drift from its program unnoticed;
# the simulators' directive tables of docs/simulators.md are held to the same.
# Usage: man_pages_test.sh MAN_DIR PROGRAM_DIR [EMULATOR...]
set -uo pipefail
man_dir=$1 bin=$2
shift 2
emulator=("$@")   # empty natively; the emulator command for a target build

# page | what the program prints about itself (empty: patterngen takes no
# arguments and never ends, so it is not run)
pages=(
  "pointlink.1   | pointlink"
  "patterngen.8  |"
  "patterncheck.1 | patterncheck --help"
  "uisession.1   | uisession --help"
  "modem-sim.1   | modem-sim --help"
  "antenna-sim.1 | antenna-sim --help"
  "link-relay.1  | link-relay --help"
)
sections=(NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" DIAGNOSTICS EXAMPLES)

failures=0
fail() { echo "FAIL $page: $*"; failures=$((failures + 1)); }

for row in "${pages[@]}"; do
  page=$(echo "${row%%|*}" | xargs)
  run=$(echo "${row#*|}" | xargs)
  file=$man_dir/$page
  [ -f "$file" ] || { fail "missing"; continue; }

  warnings=$(groff -man -Tutf8 -ww -z "$file" 2>&1) || fail "groff failed"
  [ -z "$warnings" ] || fail "groff warns: $warnings"

  for section in "${sections[@]}"; do
    grep -qx "\.SH \"\?$section\"\?" "$file" || fail "no section $section"
  done
  name=${page%.*}
  grep -A1 -x '\.SH NAME' "$file" | tail -n1 | grep -q "^${name//-/\\\\-} \\\\- " ||
    fail "the NAME line does not begin with \"$name \\- \""

  [ -n "$run" ] || continue
  # One paragraph a line, no hyphenation, plain ASCII: what a reader sees.
  text=$(groff -man -Tascii -rLL=2000n -rHY=0 -P-cbou "$file" 2>/dev/null)
  program=${run%% *} arguments=${run#"$program"}
  usage=$("${emulator[@]}" "$bin/$program" $arguments 2>&1)
  # Every option word of the usage text: -p, --port, --leds, ...
  for option in $(grep -oE '(^|[][ ,])--?[a-z][a-z-]*' <<<"$usage" | grep -oE -- '--?[a-z-]+' | sort -u); do
    grep -qF -- "$option" <<<"$text" || fail "does not name the option $option"
  done
  # Every directive that the usage text lists: leds, reply, /raw, /urgent, ...
  # in the page, and as a row of the directive table of docs/simulators.md.
  for directive in $(sed -n '/^Directives/,/^[^ ]/s/^  \([a-z/][a-z]*\).*/\1/p' <<<"$usage"); do
    grep -qwF -- "$directive" <<<"$text" || fail "does not name the directive $directive"
    grep -qE -- "^\| \`(${directive}[ \`]|.*\`${directive}[ \`])" "$man_dir/../docs/simulators.md" ||
      fail "docs/simulators.md has no row for the directive $directive"
  done
  # Every exit status that the usage text lists has its entry in the page's
  # EXIT STATUS section.
  listed=$(sed -n '/[Ee]xit status:/,$p' <<<"$usage" | tr '\n' ' ' | sed 's/.*[Ee]xit status://')
  statuses=$(grep -oE '(^|[:,]) *[0-9] ' <<<"$listed" | grep -oE '[0-9]' | sort -u)
  section=$(sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' "$file")
  for status in $statuses; do
    grep -qxE "(\.B )?$status" <<<"$section" || fail "lists no exit status $status that its usage names"
  done
  # pointlink's usage line is its one message on standard output: quoted whole.
  if [ "$program" = pointlink ]; then
    line=$(head -n1 <<<"$usage")
    grep -qF -- "$line" <<<"$text" || fail "does not quote the usage line \"$line\""
  fi
done

[ "$failures" -eq 0 ] && echo "all ${#pages[@]} pages render cleanly and match their programs"
exit $((failures > 0))
