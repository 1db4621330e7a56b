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
