# Sourced by the scripts that build something from Debian's source packages
# into the cache outside the checkout (ACE and libpcap for the target, the
# virtual controller's kernel and BusyBox). Needs scripts/apt.sh sourced first.

# cached_build DIR INPUTS BUILD: prints DIR when it was built from the same
# inputs (DIR/inputs holds INPUTS, this file's own hash added). Otherwise,
# one build at a time on the machine (a run that waited for the lock beside
# DIR finds the other's result), runs the function BUILD with a fresh work
# folder, removed afterwards, as its argument; BUILD leaves its result in DIR.
# DIR/inputs is written last: its presence says that DIR is complete.
cached_build() {
  local dir=$1 inputs build=$3 work
  inputs="$2
cache.sh $(sha256sum < "${BASH_SOURCE[0]}" | cut -d' ' -f1)"
  if [ "$(cat "$dir/inputs" 2>/dev/null)" = "$inputs" ]; then
    echo "$dir"
    return 0
  fi
  mkdir -p "$(dirname "$dir")"
  exec 9>"$dir.lock"
  flock 9
  if [ "$(cat "$dir/inputs" 2>/dev/null)" != "$inputs" ]; then
    work=$(mktemp -d "$dir.build.XXXXXX")
    # shellcheck disable=SC2064   # the folder's name now, not at exit
    trap "rm -rf '$work'" EXIT
    "$build" "$work"
    echo "$inputs" > "$dir/inputs"
  fi
  exec 9>&-
  echo "$dir"
}

# unpack_debian_source SOURCE VERSION BINARY WORK: unpacks Debian's source
# package SOURCE at VERSION under WORK and sets `src` to its folder. BINARY is
# a package built from it, whose archive gets a deb-src entry when apt has
# none (apt_source_entry).
unpack_debian_source() {
  local source=$1 version=$2 binary=$3 work=$4
  apt_source_entry "$source" "$version" "$binary"
  # apt downloads as its own unprivileged user, who must be able to write there.
  chmod 755 "$work"
  mkdir "$work/download"
  chown _apt "$work/download" 2>/dev/null || true
  (cd "$work/download" && apt_get source -qq --only-source "$source=$version") >&2
  src=$(find "$work/download" -mindepth 1 -maxdepth 1 -type d -name "$source-*")
}
