#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
# SPDX-License-Identifier: MIT
# qexrun end to end under valgrind memcheck, on a fresh temporary common
# folder: write and commit, write again (already recorded), remove and commit,
# write and roll back, a write on a damaged tesk.db, a write without a usable
# database folder (both exit 2), a write with --json, --help, --version, an
# unknown option, and failing factory calls. Any memcheck error or definite
# leak fails the stage (the loaded plug-in stays mapped, as qexrun intends:
# still-reachable blocks are allowed).
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
need_packages cmake g++ make libsqlite3-dev valgrind nlohmann-json3-dev

vg_build=$TESK_ROOT/build/h-valgrind
# --fresh: a cache made with other compilers or flags would otherwise win.
cmake --fresh -S "$TESK_ROOT" -B "$vg_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DTESK_WARNINGS_AS_ERRORS=ON -DTESK_BUILD_TESTS=OFF -DTESK_BUILD_FUZZERS=OFF
cmake --build "$vg_build" -j "$TESK_JOBS" --target qexrun

vg_common=$(mktemp -d "${TMPDIR:-/tmp}/tesk-valgrind-XXXXXX")
vg_logs=$vg_build/valgrind
rm -rf "$vg_logs"
mkdir -p "$vg_logs"
vg_failed=0
vg_runs=0

# vg_case NAME EXPECTED_STATUS EXPECTED_LINE COMMON_FOLDER QEXRUN_ARGUMENT...:
# runs qexrun under memcheck; fails the case on a memcheck error (status 99),
# another exit status than expected, or a missing expected log line.
vg_case() {
  local name=$1 expected=$2 line=$3 common=$4 status=0
  shift 4
  vg_runs=$((vg_runs + 1))
  CommonProgramFiles=$common valgrind --error-exitcode=99 --leak-check=full \
    --errors-for-leak-kinds=definite --show-leak-kinds=definite \
    --log-file="$vg_logs/$name.valgrind" \
    "$vg_build/bin/qexrun" "$@" >"$vg_logs/$name.out" 2>&1 || status=$?
  local summary leaks
  summary=$(sed -n 's/^==[0-9]*== ERROR SUMMARY: //p' "$vg_logs/$name.valgrind")
  leaks=$(sed -n 's/^==[0-9]*==    definitely lost: //p' "$vg_logs/$name.valgrind")
  printf '%-22s exit %-3s errors: %s; definitely lost: %s\n' "$name" "$status" \
    "${summary%% (*}" "${leaks:-0 bytes (all heap blocks freed)}"
  if [ "$status" -ne "$expected" ] || ! grep -qF -- "$line" "$vg_logs/$name.out"; then
    vg_failed=1
    echo "--- $name: exit $status (expected $expected), log:" >&2
    cat "$vg_logs/$name.out" >&2
    grep -v '^==[0-9]*== *$' "$vg_logs/$name.valgrind" | tail -40 >&2
  fi
}

payload='{0E2E0000-0000-0000-0000-00000000E2E0}'
vg_case write-commit 0 "Successfully set payload installState for payload $payload" \
  "$vg_common" --then commit CoexistenceProducts Family Name "$payload" 1.0 sig
vg_case write-again 0 "Collection ecfdecfdecfdecfdecfdecfdecfdecf already exists" \
  "$vg_common" --then commit CoexistenceProducts Family Name "$payload" 1.0 sig
vg_case remove-commit 0 "Successfully removed the marker collection" \
  "$vg_common" --then commit RemoveCoexistenceProducts "$payload"
vg_case write-rollback 0 "Rolling back Tarvo Coexistence operation for payload $payload" \
  "$vg_common" --then rollback CoexistenceProducts Family Name "$payload" 1.0 sig
vg_case remove-absent 0 "No collections found that contain the TamrikCode $payload" \
  "$vg_common" --then commit RemoveCoexistenceProducts "$payload"

# A file that is no database: reading pcd_meta fails (4), no session opens
# and the write logs DB007 (whose text begins with the one matched here).
vg_damaged=$(mktemp -d "${TMPDIR:-/tmp}/tesk-valgrind-XXXXXX")
mkdir -p "$vg_damaged/Tamrik/tesk"
for _ in $(seq 256); do echo "not a database"; done >"$vg_damaged/Tamrik/tesk/tesk.db"
vg_case write-damaged-db 2 "Failed to add payload $payload to collection" \
  "$vg_damaged" --then commit CoexistenceProducts Family Name "$payload" 1.0 sig
# A file where the Tamrik folder belongs: no session at all.
vg_blocked=$(mktemp -d "${TMPDIR:-/tmp}/tesk-valgrind-XXXXXX")
: >"$vg_blocked/Tamrik"
vg_case write-no-folder 2 "tesk session uninitialized" \
  "$vg_blocked" --then commit RemoveCoexistenceProducts "$payload"

vg_case write-json 0 '"message":"Successfully set payload installState for payload' \
  "$vg_common" --json --then rollback CoexistenceProducts Family $'N\n\xff' "$payload" 1.0 sig
vg_case help 0 "Exit status:" "$vg_common" --help
vg_case version 0 "SQLite " "$vg_common" --version
vg_case unknown-option 64 "qexrun: unknown option --foo" "$vg_common" --foo

vg_case factory-bad-count 4 "CoexistenceProducts - error: 4" \
  "$vg_common" CoexistenceProducts only two
vg_case factory-bad-index 3 "GetCommand - error: 3" "$vg_common" 7 a

rm -rf "$vg_common" "$vg_damaged" "$vg_blocked"
echo "valgrind: $vg_runs qexrun runs under memcheck"
if ((vg_failed)); then
  stage_failed
fi
