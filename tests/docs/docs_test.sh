#!/bin/bash
# The front page (README.md) and the reference pages (docs/*.md) against the
# checkout they describe. Usage: docs_test.sh SOURCE_ROOT
#
# 1. Every command that the front page quotes exists.
#    What counts as a command in README.md:
#    - every line of a fenced block whose info string is "sh" (```sh): such a
#      block holds commands only, as typed, without a prompt; text after a blank
#      and "#" is a comment, a line ending in "\" goes on in the next one;
#    - in running text, a code span whose first word begins with "scripts/" or
#      is a program of a build tree, build/<tree>/bin/<program>.
#    Every other fenced block of README.md says "text" (```text): output, a
#    sample, a file's contents. A fence with no info string, or another one, is
#    an error, so that no block is left undecided. Other code spans (files,
#    folders, words, `man -l ...`) are not commands.
#    A line of an sh block is cut into its commands at ";", "&&", "||", "|" and
#    a lone "&" (quoted text left whole); of a code span only the first word is
#    taken. The command word (after VAR=value, sudo, env, exec, nohup, time) is
#    checked:
#    - build/<tree>/bin/NAME: NAME is an add_executable(NAME ...) of a CMake
#      file of the checkout (CMakeLists.txt or *.cmake, build trees left out);
#    - a path (it has a "/"): a file of the checkout, executable;
#    - pointlink, patterngen, patterncheck, modem-sim, antenna-sim, uisession
#      or link-relay: an add_executable as above;
#    - anything else: a command that this machine's shell finds (command -v).
# 2. Every relative link of README.md and docs/*.md resolves: its file (or
#    folder) exists inside the checkout and, for "page.md#anchor" or "#anchor",
#    the page has a heading with that anchor, made as GitHub makes it:
#    lowercase, ASCII punctuation but "-" and "_" dropped, each blank a "-",
#    and the second of two equal headings "-1", the third "-2". Links with a
#    scheme (https:, mailto:) are left alone; links inside code are not links.
# 3. Every page of docs/ links back to the front page.
#
# Every broken command or link is printed with its file and line; the status is
# then 1.
set -euo pipefail

root=${1:?usage: docs_test.sh SOURCE_ROOT}
root=$(cd "$root" && pwd -P)
failures=0

fail() {  # FILE LINE MESSAGE
    echo "$1:$2: $3"
    failures=$((failures + 1))
}

# The text of a Markdown page outside fenced blocks, one record per paragraph,
# so that code spans and links that wrap across lines are read whole. Calls
# `emit(text, lines, starts, n)` of the awk program it is prepended to, where
# starts[i] is the offset in `text` at which line lines[i] begins.
# shellcheck disable=SC2016  # awk's own $0, not the shell's
paragraphs='
function flush(   i) {
    if (n > 0) emit(text, lines, starts, n)
    n = 0; text = ""
}
function line_at(offset, lines, starts, n,   i) {
    for (i = n; i > 1; i--) if (starts[i] <= offset) return lines[i]
    return lines[1]
}
BEGIN { fence = 0; n = 0; text = "" }
fence && /^ *```+ *$/ { fence = 0; next }
fence { next }
/^ *```/ { flush(); fence = 1; next }
/^[ \t]*$/ { flush(); next }
{
    n++; lines[n] = NR; starts[n] = length(text) + 1
    text = text $0 " "
}
END { flush() }
'

# --- 1. the front page's commands ----------------------------------------

programs=" pointlink patterngen patterncheck modem-sim antenna-sim uisession link-relay "

executables=" $(find "$root" \( -path "$root/build" -o -path "$root/.git" -o -name CMakeFiles \) -prune \
                   -o \( -name CMakeLists.txt -o -name '*.cmake' \) -type f -print0 |
               xargs -0 -r sed -n 's/.*add_executable( *\([A-Za-z0-9_.+-][A-Za-z0-9_.+-]*\).*/\1/p' |
               sort -u | tr '\n' ' ') "

# Records: LINE <tab> KIND <tab> TEXT, KIND one of line (a line of an sh block),
# span (a code span of running text), fence (a fence that says neither sh nor text).
front_page_commands() {
    awk '
    function emit(text, lines, starts, n,   rest, offset, span) {
        rest = text; offset = 0
        while (match(rest, /`[^`]+`/)) {
            span = substr(rest, RSTART + 1, RLENGTH - 2)
            if (span ~ /^scripts\// || span ~ /^build\/[^\/ ]+\/bin\/[^\/ ]+/)
                print line_at(offset + RSTART, lines, starts, n) "\tspan\t" span
            offset += RSTART + RLENGTH - 1
            rest = substr(rest, RSTART + RLENGTH)
        }
    }
    '"$paragraphs"'
    ' "$root/README.md"
    # The fenced blocks: their info strings, and the lines of the sh blocks.
    awk '
    BEGIN { fence = 0; pending = "" }
    fence && /^ *```+ *$/ {
        if (pending != "") print start "\tline\t" pending
        fence = 0; pending = ""; next
    }
    fence {
        if (kind != "sh") next
        if (pending == "") start = NR
        line = $0
        if (line ~ /\\$/) { pending = pending substr(line, 1, length(line) - 1) " "; next }
        print start "\tline\t" pending line
        pending = ""
        next
    }
    /^ *```/ {
        kind = $0; sub(/^ *```+/, "", kind); sub(/^[ \t]+/, "", kind); sub(/[ \t].*$/, "", kind)
        fence = 1
        if (kind != "sh" && kind != "text") print NR "\tfence\t" kind
    }
    ' "$root/README.md"
}

# The command words of one line of an sh block, one a line.
command_words() {
    printf '%s\n' "$1" |
        sed -e "s/'[^']*'/Q/g" -e 's/"[^"]*"/Q/g' \
            -e 's/[[:space:]]#.*$//' -e 's/^#.*$//' \
            -e 's/&&/\n/g' -e 's/||/\n/g' -e 's/;/\n/g' -e 's/|/\n/g' \
            -e 's/[[:space:]]&[[:space:]]/\n/g' -e 's/[[:space:]]&$//' |
        while read -r -a words; do
            i=0
            while ((i < ${#words[@]})); do
                case ${words[i]} in
                    '(' | '{' | '!' | sudo | env | exec | nohup | time | *=*) i=$((i + 1)) ;;
                    *) break ;;
                esac
            done
            if ((i < ${#words[@]})); then
                printf '%s\n' "${words[i]#(}"
            fi
        done
}

check_command() {  # LINE WORD
    local line=$1 word=$2 name
    if [[ $word =~ ^build/[^/]+/bin/(.+)$ ]]; then
        name=${BASH_REMATCH[1]}
        [[ $executables == *" $name "* ]] ||
            fail README.md "$line" "command $word: no add_executable($name) in the checkout's CMake files"
    elif [[ $word == */* ]]; then
        local path=${word#./}
        [[ $path == /* ]] || path=$root/$path
        if [[ ! -f $path ]]; then
            fail README.md "$line" "command $word: no such file in the checkout"
        elif [[ ! -x $path ]]; then
            fail README.md "$line" "command $word: not executable"
        fi
    elif [[ $programs == *" $word "* ]]; then
        [[ $executables == *" $word "* ]] ||
            fail README.md "$line" "command $word: no add_executable($word) in the checkout's CMake files"
    elif ! command -v -- "$word" >/dev/null 2>&1; then
        fail README.md "$line" "command $word: not found on this machine"
    fi
}

commands_checked=0
while IFS=$'\t' read -r line kind text; do
    case $kind in
        fence)
            fail README.md "$line" "fenced block says \"${text}\": a block of the front page says sh (commands) or text (anything else)"
            ;;
        span)
            check_command "$line" "${text%% *}"
            commands_checked=$((commands_checked + 1))
            ;;
        line)
            while read -r word; do
                [[ -n $word ]] || continue
                check_command "$line" "$word"
                commands_checked=$((commands_checked + 1))
            done < <(command_words "$text")
            ;;
    esac
done < <(front_page_commands)
if ((commands_checked == 0)); then
    fail README.md 1 "no command found: the front page quotes its commands in an sh block"
fi

# --- 2. links ---------------------------------------------------------------

# The anchors of a page's headings, one a line.
anchors_of() {
    awk '
    BEGIN {
        fence = 0
        punctuation = "!\"#$%&'"'"'()*+,./:;<=>?@[\\]^`{|}~"
    }
    fence && /^ *```+ *$/ { fence = 0; next }
    fence { next }
    /^ *```/ { fence = 1; next }
    /^#+[ \t]/ {
        h = $0
        sub(/^#+[ \t]+/, "", h); sub(/[ \t]+#+[ \t]*$/, "", h); sub(/[ \t]+$/, "", h)
        # A link in a heading counts by its text.
        while (match(h, /\[[^]]*\]\([^)]*\)/)) {
            link = substr(h, RSTART, RLENGTH); sub(/\]\(.*$/, "", link); sub(/^\[/, "", link)
            h = substr(h, 1, RSTART - 1) link substr(h, RSTART + RLENGTH)
        }
        h = tolower(h); slug = ""
        for (i = 1; i <= length(h); i++) {
            c = substr(h, i, 1)
            if (c == " ") slug = slug "-"
            else if (index(punctuation, c) == 0) slug = slug c
        }
        if (slug in seen) { seen[slug]++; print slug "-" seen[slug] }
        else { seen[slug] = 0; print slug }
    }
    ' "$1"
}

# Records: LINE <tab> TARGET for every link of a page.
links_of() {
    awk '
    function emit(text, lines, starts, n,   rest, offset, target) {
        # Code spans are not links: blank them, keeping the offsets.
        while (match(text, /`[^`]+`/))
            text = substr(text, 1, RSTART - 1) sprintf("%" RLENGTH "s", "") substr(text, RSTART + RLENGTH)
        rest = text; offset = 0
        while (match(rest, /\]\([^)]*\)/)) {
            target = substr(rest, RSTART + 2, RLENGTH - 3)
            sub(/^[ \t]+/, "", target); sub(/[ \t].*$/, "", target)
            sub(/^</, "", target); sub(/>$/, "", target)
            print line_at(offset + RSTART, lines, starts, n) "\t" target
            offset += RSTART + RLENGTH - 1
            rest = substr(rest, RSTART + RLENGTH)
        }
        # Reference definitions: [label]: target
        if (match(text, /^ *\[[^]]+\]:[ \t]+[^ \t]+/)) {
            target = substr(text, RSTART, RLENGTH); sub(/^ *\[[^]]+\]:[ \t]+/, "", target)
            print lines[1] "\t" target
        }
    }
    '"$paragraphs"'
    ' "$1"
}

declare -A anchors
pages=("$root/README.md")
for page in "$root"/docs/*.md; do
    [[ -e $page ]] && pages+=("$page")
done
for page in "${pages[@]}"; do
    shown=${page#"$root"/}
    dir=$(dirname "$page")
    backlink=0
    while IFS=$'\t' read -r line target; do
        [[ -n $target ]] || { fail "$shown" "$line" "link with no target"; continue; }
        [[ $target =~ ^[A-Za-z][A-Za-z0-9+.-]*: ]] && continue
        path=${target%%#*}
        anchor=
        [[ $target == *#* ]] && anchor=${target#*#}
        if [[ -z $path ]]; then
            file=$page
        elif [[ $path == /* ]]; then
            fail "$shown" "$line" "link $target: an absolute path works on no forge; make it relative"
            continue
        else
            file=$(realpath -m "$dir/$path")
        fi
        if [[ $file != "$root" && $file != "$root"/* ]]; then
            fail "$shown" "$line" "link $target: leads out of the checkout"
            continue
        fi
        if [[ ! -e $file ]]; then
            fail "$shown" "$line" "link $target: no such file or folder"
            continue
        fi
        [[ $file == "$root/README.md" && -z $anchor ]] && backlink=1
        if [[ -n $anchor && $file == *.md ]]; then
            [[ -v "anchors[$file]" ]] || anchors[$file]=" $(anchors_of "$file" | tr '\n' ' ') "
            [[ ${anchors[$file]} == *" $anchor "* ]] ||
                fail "$shown" "$line" "link $target: ${file#"$root"/} has no heading with the anchor #$anchor"
        fi
    done < <(links_of "$page")
    if [[ $shown == docs/* ]] && ((backlink == 0)); then
        fail "$shown" 1 "no link back to the front page (../README.md)"
    fi
done

if ((failures > 0)); then
    echo "docs_test: $failures broken"
    exit 1
fi
echo "docs_test: README.md's commands ($commands_checked) exist; the links of ${#pages[@]} pages resolve"
