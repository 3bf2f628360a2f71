#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The native suite and the sanitizer (ASan, UBSan) suite built against the
# SQLite amalgamation that the Windows DLL compiles in (scripts/fetch-sqlite.sh,
# or TESK_SQLITE_SOURCE), instead of the system's libsqlite3: behaviour that
# differs between SQLite versions is tested natively on the SQLite that ships.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
need_packages cmake g++ make libgtest-dev nlohmann-json3-dev
command -v npm >/dev/null || [ -n "${TESK_SQLITE_SOURCE:-}" ] || need_packages npm

amalgamation_build=$TESK_ROOT/build/amalgamation
amalgamation_dir=$amalgamation_build/sqlite-amalgamation
mkdir -p "$amalgamation_build"
"$TESK_ROOT/scripts/fetch-sqlite.sh" "$amalgamation_dir" \
  ${TESK_SQLITE_SOURCE:+"$TESK_SQLITE_SOURCE"}

amalgamation_started=$(date +%s)
# --fresh: a cache made with other compilers or flags would otherwise win.
cmake --fresh -S "$TESK_ROOT" -B "$amalgamation_build/native" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DTESK_WARNINGS_AS_ERRORS=ON -DTESK_BUILD_TESTS=ON \
  -DTESK_SQLITE_AMALGAMATION_DIR="$amalgamation_dir" >/dev/null
cmake --build "$amalgamation_build/native" -j "$TESK_JOBS"
ctest --test-dir "$amalgamation_build/native" -j "$TESK_JOBS" --output-on-failure --timeout 600
amalgamation_native=$(date +%s)

# As the sanitizers stage, with the amalgamation compiled in (at its own -O2).
amalgamation_sanitize="-O1 -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake --fresh -S "$TESK_ROOT" -B "$amalgamation_build/asan" \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DTESK_WARNINGS_AS_ERRORS=ON -DTESK_BUILD_TESTS=ON -DTESK_BUILD_FUZZERS=ON \
  -DTESK_SQLITE_AMALGAMATION_DIR="$amalgamation_dir" \
  -DCMAKE_C_FLAGS="$amalgamation_sanitize" -DCMAKE_CXX_FLAGS="$amalgamation_sanitize" \
  -DCMAKE_EXE_LINKER_FLAGS="$amalgamation_sanitize" \
  -DCMAKE_SHARED_LINKER_FLAGS="$amalgamation_sanitize" >/dev/null
cmake --build "$amalgamation_build/asan" -j "$TESK_JOBS"
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  ctest --test-dir "$amalgamation_build/asan" -j "$TESK_JOBS" --output-on-failure --timeout 600
amalgamation_asan=$(date +%s)
echo "amalgamation: SQLite $(sed -n 's/^#define SQLITE_VERSION  *"\(.*\)"/\1/p' "$amalgamation_dir/sqlite3.h");" \
  "native build and suite $((amalgamation_native - amalgamation_started)) s," \
  "sanitizer build and suite $((amalgamation_asan - amalgamation_native)) s"
