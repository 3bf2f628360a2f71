#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
# SPDX-License-Identifier: MIT
# Runs a cross build's test suite through Wine, in prefixes of the build's own
# (BUILD/wineprefix, 32-bit, created when missing, and copies of it).
#
#   scripts/wine-ctest.sh BUILD [CTEST_ARGUMENT...]   run ctest
#   scripts/wine-ctest.sh --prefix-only BUILD         only create the prefix
#
# Many tests use the prefix's own database location and may not overlap in
# one prefix, and some are whole tables that run for minutes. So "-j N" among
# the arguments starts N runners, each with a prefix of its own
# (BUILD/wineprefix, BUILD/wineprefix-2, ...), that take the tests one at a
# time from one queue, the longest first (by ctest's cost data from earlier
# runs; without it the tables first); the other arguments go to every ctest.
#
# Wine's background processes inherit the standard output of the wine process
# that starts them and would hold ctest's pipes open; so a persistent
# wineserver is started for each prefix and warmed up with its output sent
# nowhere before ctest runs, and they are stopped afterwards, also when the
# script is cut short. A test that runs for more than a minute is named
# at each whole minute it passes, so that a long table does not look like a
# hang.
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

# The ctest arguments without -j, and the runners that -j asked for.
runners=1
arguments=()
while (($#)); do
  case $1 in
    -j) runners=${2:?-j needs a number}; shift 2 ;;
    -j*) runners=${1#-j}; shift ;;
    *) arguments+=("$1"); shift ;;
  esac
done
((runners >= 1)) || runners=1
prefixes=("$WINEPREFIX")
for ((runner = 2; runner <= runners; ++runner)); do
  prefixes+=("$WINEPREFIX-$runner")
done

work=""
stop_wine() {
  local prefix
  [ -z "${watcher:-}" ] || kill "$watcher" 2>/dev/null || true
  for prefix in "${prefixes[@]}"; do
    WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  done
  [ -z "$work" ] || rm -rf "$work"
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

# The queue: the numbers of the selected tests, the longest first.
work=$(mktemp -d)
ctest --test-dir "$build" -N "${arguments[@]}" |
  sed -n 's/^ *Test  *#\([0-9]*\): \(.*\)$/\1 \2/p' >"$work/selected"
costs=$build/Testing/Temporary/CTestCostData.txt
awk -v costs="$costs" '
  BEGIN {
    while ((getline line < costs) > 0) {
      if (line == "---") break
      n = split(line, field, " ")
      if (n >= 3) cost[field[1]] = field[3]
    }
  }
  {
    name = $0; sub(/^[0-9]+ /, "", name)
    # Without cost data, a whole table (a name with "*") comes first.
    c = (name in cost) ? cost[name] : (index(name, "*") ? 1e6 : 0)
    printf "%s %s\n", c, $1
  }' "$work/selected" | sort -k1,1gr -k2,2n | cut -d' ' -f2 >"$work/queue"
total=$(wc -l <"$work/queue")
echo 0 >"$work/taken"

# Prints the next test's number, or nothing when the queue is empty.
next_test() {
  (
    flock 9
    taken=$(cat "$work/taken")
    echo $((taken + 1)) >"$work/taken"
    sed -n "$((taken + 1))p" "$work/queue"
  ) 9>"$work/lock"
}

# Runs one test in a runner's prefix; its ctest output goes to $2.
run_test() {
  WINEPREFIX=${prefixes[$1 - 1]} ctest --test-dir "$build" \
    --output-on-failure --timeout 120 "${arguments[@]}" -I "$3,$3" >"$2" 2>&1
}

# Whether a failed test's log shows Wine's own crash at the process's exit:
# the wine process died of SIGSEGV (a Windows exception ends it with its
# code instead) after GoogleTest had printed its summary with every test
# passed. Wine 8.0 does this, rarely and only under load: a thread still
# starting when the process terminates takes the termination signal before
# its thread block is set, and Wine's signal handler faults in NtCurrentTeb.
crashed_after_passing() {
  grep -q '\*\*\*Exception: SegFault' "$1" &&
    grep -q '^\[  PASSED  \] ' "$1" && ! grep -q '^\[  FAILED  \] ' "$1"
}

# Runs tests from the queue in one prefix, one at a time; each result line
# (and a failure's output) is marked with the runner's number. A test that
# Wine crashed after it passed runs once more, and says so.
run_queue() {
  local runner=$1 test log passed
  while test=$(next_test) && [ -n "$test" ]; do
    log=$work/test-$test.log
    passed=0
    if run_test "$runner" "$log" "$test"; then
      passed=1
    elif crashed_after_passing "$log"; then
      echo "[$runner] wine-ctest: #$test passed, then Wine crashed at its exit; running it again"
      ! run_test "$runner" "$log" "$test" || passed=1
    fi
    if ((passed)); then
      grep -h ' Test  *#' "$log" | sed "s/^ *[0-9]*\/[0-9]* /[$runner] /" || true
    else
      echo "$test" >>"$work/failed"
      sed "s/^/[$runner] /" "$log"
    fi
  done
}

# Names each test of this build (a gtest filter) at each whole minute it
# runs past, within 10 s of it. Under Wine a process shows its Windows
# command line; a test's processes (the loader and the program) count as one,
# by their oldest. $work/watched keeps the minutes named of the tests running
# at the last look, so a test run again starts again from its first minute.
export TESK_WATCH_BUILD=$build TESK_WATCH_WINDOWS_BUILD="Z:${build//\//\\}"
touch "$work/watched"
(
  while sleep 10; do
    ps -eo etimes=,args= | awk -v watched="$work/watched" '
      BEGIN { while ((getline line < watched) > 0) { split(line, f, " "); named[f[2]] = f[1] } }
      (index($0, ENVIRON["TESK_WATCH_BUILD"]) || index($0, ENVIRON["TESK_WATCH_WINDOWS_BUILD"])) &&
      match($0, /--gtest_filter=[^ ]*/) {
        test = substr($0, RSTART + 15, RLENGTH - 15)
        if (!(test in age) || $1 > age[test]) age[test] = $1
      }
      END {
        for (test in age) {
          minute = int(age[test] / 60)
          if (minute >= 1 && minute > named[test] + 0)
            printf "wine-ctest: still running after %d s: %s\n", age[test], test
          print minute, test > (watched ".new")
        }
        close(watched ".new")
        system("mv -f \"" watched ".new\" \"" watched "\" 2>/dev/null || : >\"" watched "\"")
      }' || true
  done
) &
watcher=$!

started=$(date +%s)
runner_pids=()
for ((runner = 1; runner <= runners; ++runner)); do
  run_queue "$runner" &
  runner_pids+=($!)
done
for pid in "${runner_pids[@]}"; do wait "$pid"; done
failed=$( [ -f "$work/failed" ] && wc -l <"$work/failed" || echo 0)
echo "wine-ctest: $((total - failed)) of $total tests passed in $runners prefixes," \
  "$(($(date +%s) - started)) s"
if ((failed)); then
  echo "wine-ctest: failed:"
  while read -r test; do
    sed -n "s/^$test \(.*\)$/  #$test \1/p" "$work/selected"
  done <"$work/failed"
  exit 1
fi
