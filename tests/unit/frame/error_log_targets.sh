#!/bin/sh
# Where the error log may and may not be written, through the shipped
# library, natively or under Wine:
#   error_log_targets.sh HOST [RUNNER...]
# HOST is failing_host; RUNNER (the Wine wrapper and its prefix) runs it.
# Paths must not hold blanks.
#
# Each case plants something under the log's name in a fresh directory, lets
# the host fail an open there and checks three things: the host came back
# (no hang), with the status of its own failure, and the planted thing is as
# it was (or, for a plain file, holds the three lines and nothing more).
set -u

host=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
runner="$*"
log=qorvel_errorlog.txt
not_found=102     # QORVEL_STATUS_OPEN_NOT_FOUND
not_a_file=104    # QORVEL_STATUS_OPEN_NOT_A_FILE

work=$(mktemp -d "${TMPDIR:-/tmp}/qorvel_log_targets.XXXXXX") || exit 1
chmod 755 "$work"
trap 'exec 3>&-; rm -rf "$work"' EXIT
failures=0
case=""

fail() {
  echo "FAIL $case: $*"
  failures=$((failures + 1))
}

# The ordinary user cannot reach a build tree under a private folder (a clone
# in /root): it runs a copy of the host, with the libraries that the host
# loads from its own folder, placed where anyone may read.
reachable_host() {
  mkdir -m 755 "$work/host" || exit 1
  cp "$host" "$work/host/" || exit 1
  ldd "$host" | awk '$2 == "=>" && $3 ~ /^\// { print $3 }' | while read -r lib; do
    [ "$(dirname "$lib")" = "$(dirname "$host")" ] && cp "$lib" "$work/host/"
  done
  chmod -R a+rX "$work/host"
}

# run_host NAME [unprivileged]: prints the status the host printed, or
# "hung" when it did not come back within 60 s.
run_host() {
  if [ "${2:-}" = unprivileged ]; then
    # Root may write any file; a read-only file needs an ordinary user.
    [ -d "$work/host" ] || reachable_host
    out=$(LD_LIBRARY_PATH="$work/host" timeout 60 \
          setpriv --reuid=65534 --regid=65534 --clear-groups \
          "$work/host/$(basename "$host")" "$1" </dev/null 2>/dev/null)
  else
    # shellcheck disable=SC2086
    out=$(timeout 60 $runner "$host" "$1" </dev/null 2>/dev/null)
  fi
  [ $? -eq 124 ] && out=hung
  printf '%s' "$out" | tr -d '\r'
}

# enter CASE: a fresh directory for the case, anyone may write into it.
enter() {
  case=$1
  mkdir "$work/$case" && chmod 777 "$work/$case" && cd "$work/$case" || exit 1
}

expect_status() {
  got=$(run_host "$@")
  [ "$got" = "$want" ] || fail "host gave '$got', expected status $want"
}

# The three lines of a failed open of absent.zzl.
expected_log() {
  printf 'i/o error reading absent.zzl\ni/o error status %7d\nrecord number %10d\n' "$not_found" 0
}

log_holds_the_report() {
  if [ ! -f $log ] || [ -L $log ]; then
    fail "no regular log file"
  elif ! tr -d '\r' <$log | cmp -s - "$work/expected"; then
    fail "log holds something else: $(od -c $log | head -5)"
  fi
}

expected_log >"$work/expected"
want=$not_found

enter no_log_yet
expect_status absent.zzl
log_holds_the_report

enter stale_longer_log
head -c 4000 /dev/zero | tr '\0' 'x' >$log
expect_status absent.zzl
log_holds_the_report

enter fifo_without_reader
mkfifo $log
expect_status absent.zzl
[ -p $log ] || fail "the FIFO is gone"

enter fifo_with_reader
mkfifo $log
# Read-write keeps the pipe open without blocking; whatever the library
# writes would wait in it.
exec 3<>$log
expect_status absent.zzl
if [ "$(timeout 5 dd if=$log iflag=nonblock bs=4096 count=1 2>/dev/null | wc -c)" -ne 0 ]; then
  fail "the library wrote into the pipe"
fi
exec 3>&-

enter symlink_to_a_file
echo "precious" >victim
ln -s victim $log
expect_status absent.zzl
[ -L $log ] || fail "the link was replaced"
[ "$(cat victim)" = precious ] || fail "the link's target was overwritten: $(head -c 200 victim)"

enter dangling_symlink
ln -s created_through_link $log
expect_status absent.zzl
[ -e created_through_link ] && fail "a file was created through the link"

enter hard_link_to_a_file
echo "precious" >victim
ln victim $log
expect_status absent.zzl
[ "$(cat victim)" = precious ] || fail "the file behind the hard link was overwritten: $(head -c 200 victim)"

enter symlink_to_a_device
ln -s /dev/zero $log
expect_status absent.zzl
[ -L $log ] || fail "the link was replaced"

enter device_node
# The numbers of /dev/null: creating a device node needs root.
if mknod $log c 1 3 2>/dev/null; then
  expect_status absent.zzl
  [ -c $log ] || fail "the device node was replaced"
else
  echo "note: $case: no device node without root; covered by symlink_to_a_device"
fi

enter directory
mkdir $log
expect_status absent.zzl
[ -d $log ] && [ -z "$(ls -A $log)" ] || fail "the directory changed"

enter read_only_file
echo "read only" >$log
chmod 444 $log
if [ "$(id -u)" -eq 0 ] && [ -n "$runner" ]; then
  # Wine refuses to run in a prefix that another user owns, so under Wine
  # root stands in and the read-only attribute has to hold by itself.
  expect_status absent.zzl
elif [ "$(id -u)" -eq 0 ]; then
  expect_status absent.zzl unprivileged
else
  expect_status absent.zzl
fi
[ "$(cat $log)" = "read only" ] || fail "the read-only file was written: $(head -c 200 $log)"

enter directory_as_data_file
mkdir run.zzl run.zzn
want=$not_a_file
expect_status run.zzl
expect_status run.zzn
want=$not_found

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "all error log targets handled"
