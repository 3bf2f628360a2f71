#!/usr/bin/env bash
# Runs a cross build's test suite through Wine, in prefixes of the build's own
# (BUILD/wineprefix, 32-bit, created when missing, and copies of it).
#
#   scripts/wine-ctest.sh BUILD [CTEST_ARGUMENT...]   run ctest
#   scripts/wine-ctest.sh --prefix-only BUILD         only create the prefix
#
# The tests that use the prefix's own database location run one at a time
# within a prefix; so that they do not queue behind one another, the suite is
# split into TESK_WINE_PREFIXES shares (default: 2, or 1 with -j 1), each
# run by a ctest of its own in a prefix of its own (BUILD/wineprefix,
# BUILD/wineprefix-2, ...), all at once. A "-j N" among the arguments is the
# number of tests at once for the whole run, divided among the shares.
#
# Wine's background processes inherit the standard output of the wine process
# that starts them and would hold ctest's pipes open; so a persistent
# wineserver is started for each prefix and warmed up with its output sent
# nowhere before ctest runs, and they are stopped afterwards, also when the
# script is cut short. A test that runs for more than a minute is named
# every minute, so that a long table does not look like a hang.
set -euo pipefail

prefix_only=0
if [ "${1:-}" = --prefix-only ]; then
  prefix_only=1
  shift
fi
build=${1:?usage: wine-ctest.sh [--prefix-only] BUILD [CTEST_ARGUMENT...]}
shift
build=$(cd "$build" && pwd)

export WINEPREFIX=$build/wineprefix
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# Command lines reach the programs as UTF-16 converted from the locale.
export LC_ALL=C.UTF-8

# The ctest arguments without -j, and the jobs that -j asked for.
jobs=1
arguments=()
while (($#)); do
  case $1 in
    -j) jobs=${2:?-j needs a number}; shift 2 ;;
    -j*) jobs=${1#-j}; shift ;;
    *) arguments+=("$1"); shift ;;
  esac
done
shares=${TESK_WINE_PREFIXES:-2}
((jobs > 1)) || shares=1
((shares <= jobs)) || shares=$jobs
prefixes=("$WINEPREFIX")
for ((share = 2; share <= shares; ++share)); do
  prefixes+=("$WINEPREFIX-$share")
done

stop_wine() {
  local prefix
  for prefix in "${prefixes[@]}"; do
    WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  done
  [ -z "${watcher:-}" ] || kill "$watcher" 2>/dev/null || true
}
trap stop_wine EXIT

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >"$build/wineboot.log" 2>&1
  wineserver -w
fi
((prefix_only)) && exit 0

# Further prefixes are copies of the first, made once while no wineserver
# of the first runs (its registry files are then complete).
for prefix in "${prefixes[@]:1}"; do
  if [ ! -f "$prefix/system.reg" ]; then
    wineserver -w
    rm -rf "$prefix"
    cp -a "$WINEPREFIX" "$prefix"
  fi
done

for prefix in "${prefixes[@]}"; do
  WINEPREFIX=$prefix wineserver -p >/dev/null 2>&1
  WINEPREFIX=$prefix wine cmd /c exit >/dev/null 2>&1
done

# Names each test of this build (a gtest filter) running longer than a
# minute, every minute. Under Wine a process shows its Windows command line.
export TESK_WATCH_BUILD=$build TESK_WATCH_WINDOWS_BUILD="Z:${build//\//\\}"
(
  while sleep 60; do
    ps -eo etimes=,args= | awk '$1 >= 60 &&
      (index($0, ENVIRON["TESK_WATCH_BUILD"]) || index($0, ENVIRON["TESK_WATCH_WINDOWS_BUILD"])) &&
      match($0, /--gtest_filter=[^ ]*/) {
        printf "wine-ctest: still running after %d s: %s\n", $1, substr($0, RSTART + 15, RLENGTH - 15) }' |
      sort -u || true
  done
) &
watcher=$!

# Share k runs tests k, k + shares, k + 2 * shares, ... (ctest -I); each line
# of its output is marked with its number.
per_share=$(((jobs + shares - 1) / shares))
share_pids=()
for ((share = 1; share <= shares; ++share)); do
  {
    WINEPREFIX=${prefixes[share - 1]} \
      ctest --test-dir "$build" --output-on-failure --timeout 120 \
      -I "$share,,$shares" -j "$per_share" "${arguments[@]}" 2>&1 |
      sed -u "s/^/[$share] /"
  } &
  share_pids+=($!)
done
status=0
for pid in "${share_pids[@]}"; do
  wait "$pid" || status=1
done
stop_wine
exit $status
