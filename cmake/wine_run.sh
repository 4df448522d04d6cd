#!/bin/sh
# Runs a Windows program under Wine for ctest.
#   wine_run.sh PREFIX PROGRAM [ARGS...]   run PROGRAM in the Wine prefix PREFIX
#   wine_run.sh PREFIX --stop              stop that prefix's wineserver
#
# Why the care with wineserver: started implicitly by wine it inherits
# ctest's output pipe and keeps it open, so ctest waits for it to exit after
# every test (seconds each). Started here, detached with its own stdio and
# no lock descriptor, it lingers 20 s between programs and a program starts
# in a fraction of a second.
#
# Wine 8 itself fails about one program start in 3,000 here, with the
# server up: the program exits with status 1 within a few hundredths of a
# second and prints nothing at all (seen on a test that only stores an
# integer). The wrapper cannot tell that from a real failure, so the windows
# test preset runs a failed test once more (repeat until-pass, twice at
# most); ctest's log still shows the failed attempt and its output.
set -u

prefix=${1:?usage: wine_run.sh PREFIX PROGRAM [ARGS...]}
shift

if [ -x /usr/bin/wine ]; then
  wine=/usr/bin/wine
elif [ -x /usr/lib/wine/wine64 ]; then
  wine=/usr/lib/wine/wine64
else
  echo "wine_run.sh: no wine found (install wine or wine64)" >&2
  exit 127
fi
if [ -x /usr/bin/wineserver ]; then
  wineserver=/usr/bin/wineserver
elif [ -x /usr/lib/wine/wineserver64 ]; then
  wineserver=/usr/lib/wine/wineserver64
else
  wineserver=/usr/lib/wine/wineserver
fi

WINEPREFIX=$prefix
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
# Wine turns Windows file names into Unix ones in the caller's character set:
# without a UTF-8 locale (LANG unset, as in most containers) it cannot
# create or open a non-ASCII name. C.UTF-8 is built into glibc.
LC_ALL=C.UTF-8
export LC_ALL

if [ "${1:-}" = "--stop" ]; then
  [ -d "$prefix" ] || exit 0
  "$wineserver" -k >/dev/null 2>&1
  "$wineserver" -w >/dev/null 2>&1
  exit 0
fi

mkdir -p "$prefix" || exit 1

# Two tests may start at once, maybe on a prefix that does not exist yet;
# the lock makes one of them set things up while the other waits.
exec 9>"$prefix/.wine_run.lock"
flock 9
# Status 0: this call started the server; 2: one was already running.
"$wineserver" -p20 </dev/null >/dev/null 2>&1 9>&-
started=$?
# The first program of a session also starts Wine's services, which inherit
# its output and would hold ctest's pipe open as long as the server lives.
# Starting them here, on /dev/null, keeps them off the tests' pipes.
if [ ! -f "$prefix/.wine_run.ready" ]; then
  "$wine" wineboot --init </dev/null >"$prefix/.wine_run.init.log" 2>&1 9>&-
  : >"$prefix/.wine_run.ready"
elif [ "$started" -eq 0 ]; then
  "$wine" wineboot </dev/null >/dev/null 2>&1 9>&-
fi
exec 9>&-

exec "$wine" "$@"
