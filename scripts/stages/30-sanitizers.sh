#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
# SPDX-License-Identifier: MIT
# The whole native suite built with AddressSanitizer and UndefinedBehaviorSanitizer
# (g++, which the system GTest is built with), any report fatal, on the SQLite
# amalgamation that the Windows DLL compiles in (scripts/fetch-sqlite.sh, or
# TESK_SQLITE_SOURCE) instead of the system's libsqlite3: the native stage
# runs the suite on Debian's SQLite, this one on the SQLite that ships, so
# behaviour that differs between the two versions is tested natively on
# both. The fuzz targets are built too, with a replay main, so that ctest
# also runs every committed fuzz corpus once through the same checks.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
need_packages cmake g++ make libgtest-dev nlohmann-json3-dev
command -v npm >/dev/null || [ -n "${TESK_SQLITE_SOURCE:-}" ] || need_packages npm

asan_build=$TESK_ROOT/build/asan
amalgamation_dir=$asan_build/sqlite-amalgamation
"$TESK_ROOT/scripts/fetch-sqlite.sh" "$amalgamation_dir" \
  ${TESK_SQLITE_SOURCE:+"$TESK_SQLITE_SOURCE"}

# -O1 with the Debug type's -g and assertions: quick to build, readable
# reports; the amalgamation is compiled in at its own -O2 with the same checks.
sanitize="-O1 -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
# --fresh: a cache made with other compilers or flags would otherwise win.
cmake --fresh -S "$TESK_ROOT" -B "$asan_build" \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DTESK_WARNINGS_AS_ERRORS=ON -DTESK_BUILD_TESTS=ON -DTESK_BUILD_FUZZERS=ON \
  -DTESK_SQLITE_AMALGAMATION_DIR="$amalgamation_dir" \
  -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitize" -DCMAKE_SHARED_LINKER_FLAGS="$sanitize"
# The amalgamation is one file of 9 MB: its compilation with the sanitizers
# runs for about 70 s after make names it, with nothing printed meanwhile.
echo "sanitizers: building; sqlite3.c alone compiles for a minute or more"
cmake --build "$asan_build" -j "$TESK_JOBS"
# Leak checking stays on (the default); a report ends the test that caused it.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  ctest --test-dir "$asan_build" -j "$TESK_TEST_JOBS" --output-on-failure --timeout 600
echo "sanitizers: SQLite $(sed -n 's/^#define SQLITE_VERSION  *"\(.*\)"/\1/p' "$amalgamation_dir/sqlite3.h")"
