# Sourced by the scripts that call apt-get. apt_get runs apt-get and, while
# another program holds the package manager's locks (the automatic updates of
# a freshly booted machine, say), says so once and waits for them instead of
# failing at once. dpkg's lock is waited for by apt itself; the package lists'
# lock, which "apt-get update" takes, is not, so that one is retried here.
apt_lock_timeout=${apt_lock_timeout:-1800}   # seconds
apt_retry_seconds=${apt_retry_seconds:-5}

apt_get() {
  local deadline=$((SECONDS + apt_lock_timeout)) said= out status
  while :; do
    status=0
    out=$(apt-get -o DPkg::Lock::Timeout="$apt_lock_timeout" "$@" 2>&1) || status=$?
    if [ $status -ne 0 ] && grep -q 'Could not get lock' <<<"$out" && [ $SECONDS -lt $deadline ]; then
      [ -n "$said" ] || echo "$(basename "$0"): waiting for the package manager, which another program is using" \
                              "(at most $((apt_lock_timeout / 60)) minutes)" >&2
      said=1
      sleep "$apt_retry_seconds"
      continue
    fi
    [ $status -eq 0 ] || printf '%s\n' "$out" >&2
    return $status
  done
}

# apt_source_entry SOURCE VERSION BINARY: makes "apt-get source SOURCE=VERSION"
# possible. When apt knows no source entry for the archive and suite that
# BINARY (a package built from SOURCE, at the version apt would install or has
# installed) comes from, one is added
# (/etc/apt/sources.list.d/pointlink-SOURCE-source.list, with the same archive,
# suite and keyring as the existing entry) and apt's lists are updated.
apt_source_entry() {
  local source=$1 version=$2 binary=$3 binary_version line uri dist suite component entry file n signed_by
  apt-cache showsrc --only-source "$source" 2>/dev/null | grep -qx "Version: $version" && return 0
  binary_version=$(dpkg-query -W -f='${Version}' "$binary" 2>/dev/null || true)
  [ -n "$binary_version" ] || binary_version=$(apt-cache policy "$binary" | awk '/Candidate:/{print $2; exit}')
  # The line under that version, e.g. " 500 <archive> bookworm/main amd64 Packages".
  line=$(apt-cache policy "$binary" |
         awk -v v="$binary_version" '($1 == "***" && $2 == v) || $1 == v {getline; print; exit}')
  read -r _ uri dist _ <<<"$line"
  case $uri in
    *://*) ;;
    *) echo "$(basename "$0"): $binary $binary_version is in no configured archive" >&2; return 1 ;;
  esac
  suite=${dist%%/*} component=${dist#*/}
  if ! apt-get indextargets "Repo-URI: ${uri%/}/" "Release: $suite" "Identifier: Sources" | grep -q .; then
    # apt refuses two entries for one archive that name different keyrings, so
    # the new entry names the keyring of the entry it mirrors.
    entry=$(apt-get indextargets --format '$(SOURCESENTRY)' "Repo-URI: ${uri%/}/" "Release: $suite" | head -n1)
    file=${entry%:*} n=${entry##*:}
    case $file in
      *.sources) signed_by=$(awk -v RS= -v n="$n" 'NR == n' "$file" | sed -n 's/^Signed-By: *//Ip') ;;
      *) signed_by=$(sed -n "${n}p" "$file" | grep -o 'signed-by=[^] ]*' | cut -d= -f2 || true) ;;
    esac
    echo "deb-src ${signed_by:+[signed-by=$signed_by] }$uri $suite $component" \
      > "/etc/apt/sources.list.d/pointlink-$source-source.list"
    echo "$(basename "$0"): added a deb-src entry for $uri $suite" >&2
  fi
  apt_get update -qq
}
