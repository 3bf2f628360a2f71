#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
# SPDX-License-Identifier: MIT
# End to end under Wine: qexrun.exe loading QEXCmdTesk.dll runs a write, a
# rolled-back write (also in JSON, with a name holding a line end), a remove,
# a call that the factory refuses and one that qexrun refuses, on a prefix without tesk.db; its log, standard error, exit
# statuses and database must be those of the native build's
# qexrun doing the same on a fresh temporary common folder. The database is
# read with the native sqlite3 shell from the prefix's drive; timestamps are
# checked to lie within the run and then masked.
#
#   qexrun_e2e.sh WINE QEXRUN_EXE NATIVE_QEXRUN
# WINEPREFIX (and the other Wine variables) come from the environment.
set -euo pipefail
wine=${1:?usage: qexrun_e2e.sh WINE QEXRUN_EXE NATIVE_QEXRUN}
wine_qexrun=${2:?usage}
native_qexrun=${3:?usage}
: "${WINEPREFIX:?WINEPREFIX must name the test prefix}"
command -v sqlite3 >/dev/null || { echo "qexrun_e2e: the sqlite3 shell is needed" >&2; exit 1; }

work=$(mktemp -d)
wine_tamrik=
cleanup() {
  [ -n "$wine_tamrik" ] && rm -rf "$wine_tamrik"
  rm -rf "$work"
}
trap cleanup EXIT

# Wine turns the command line into UTF-16 from the locale's character set.
export LC_ALL=C.UTF-8
common_windows=$("$wine" cmd.exe /c "echo %CommonProgramFiles%" | tr -d '\r')
common_unix=$(winepath -u "$common_windows" | tr -d '\r')
[ -d "$common_unix" ] || { echo "qexrun_e2e: no common folder $common_unix" >&2; exit 1; }
wine_tamrik=$common_unix/Tamrik
rm -rf "$wine_tamrik"

native_common=$work/native-common
mkdir -p "$native_common"

# run SIDE ARGUMENT...: one qexrun call, appended to SIDE.log with its status.
run() {
  local side=$1 status=0
  shift
  printf '$ qexrun %s\n' "$*" >>"$work/$side.log"
  if [ "$side" = wine ]; then
    "$wine" "$wine_qexrun" "$@" >>"$work/$side.log" 2>>"$work/$side.err" || status=$?
  else
    CommonProgramFiles=$native_common "$native_qexrun" "$@" \
      >>"$work/$side.log" 2>>"$work/$side.err" || status=$?
  fi
  echo "exit $status" >>"$work/$side.log"
}

# snapshot SIDE NAME: the whole database as SQL, timestamps masked.
snapshot() {
  local side=$1 name=$2 db
  if [ "$side" = wine ]; then db=$wine_tamrik/tesk/tesk.db; else db=$native_common/Tamrik/tesk/tesk.db; fi
  if [ ! -f "$db" ]; then echo "(no database)" >"$work/$side.$name.sql"; return; fi
  sqlite3 -readonly "$db" .dump >"$work/$side.$name.raw"
  local stamp
  for stamp in $(grep -o '\b1[0-9]\{9\}\b' "$work/$side.$name.raw" || true); do
    if ((stamp < started - 1 || stamp > finished + 1)); then
      echo "qexrun_e2e: $side timestamp $stamp outside the run ($started..$finished)" >&2
      failed=1
    fi
  done
  sed 's/\b1[0-9]\{9\}\b/TIME/g' "$work/$side.$name.raw" >"$work/$side.$name.sql"
}

failed=0
for side in native wine; do
  started=$(date +%s)
  run "$side" CoexistenceProducts "Famïly" "Prödukt 名前" "{C0DE-0001}" "1.0.2" "sig-ü"
  run "$side" --then rollback CoexistenceProducts "Other" "Second" "{C0DE-0002}" "2.0" "sig2"
  # A name that would forge a line, in text and in JSON (rolled back).
  run "$side" --then=rollback CoexistenceProducts "F" $'P\n4\t\tforged' "{C0DE-0002}" 1 s
  run "$side" --json --then rollback CoexistenceProducts "F" $'P\n4\t\tforged' "{C0DE-0002}" 1 s
  finished=$(date +%s)
  snapshot "$side" written
  run "$side" RemoveCoexistenceProducts "{C0DE-0001}"
  run "$side" RemoveCoexistenceProducts "{C0DE-0001}" extra
  run "$side" --then later RemoveCoexistenceProducts "{C0DE-0001}"
  finished=$(date +%s)
  snapshot "$side" removed
done

compare() {
  if ! cmp -s "$work/native.$1" "$work/wine.$1"; then
    echo "qexrun_e2e: $1 differs between the native build and Wine:" >&2
    diff -u "$work/native.$1" "$work/wine.$1" >&2 || true
    failed=1
  fi
}
compare log
compare written.sql
compare removed.sql
grep -q 'INSERT INTO vorn_payload VALUES(.{C0DE-0001}.,.Famïly.,.Prödukt 名前.' "$work/wine.written.sql" ||
  { echo "qexrun_e2e: the write left no payload row" >&2; failed=1; }
if grep -q 'C0DE-0002' "$work/wine.written.sql"; then
  echo "qexrun_e2e: the rolled-back write left rows" >&2; failed=1
fi
if grep -q 'C0DE-0001' "$work/wine.removed.sql"; then
  echo "qexrun_e2e: the remove left the payload" >&2; failed=1
fi
compare err

cat "$work/wine.log" "$work/wine.err"
((failed == 0)) && echo "qexrun_e2e: Wine and native agree (log, exit statuses, database)"
exit $failed
