#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole native suite built with AddressSanitizer and UndefinedBehaviorSanitizer
# (g++, which the system GTest is built with), any report fatal. The fuzz
# targets are built too, with a replay main, so that ctest also runs every
# committed fuzz corpus once through the same checks.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
need_packages cmake g++ make libgtest-dev libsqlite3-dev nlohmann-json3-dev

# -O1 with the Debug type's -g and assertions: quick to build, readable reports.
sanitize="-O1 -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
# --fresh: a cache made with other compilers or flags would otherwise win.
cmake --fresh -S "$TESK_ROOT" -B "$TESK_ROOT/build/asan" \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DTESK_WARNINGS_AS_ERRORS=ON -DTESK_BUILD_TESTS=ON -DTESK_BUILD_FUZZERS=ON \
  -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitize" -DCMAKE_SHARED_LINKER_FLAGS="$sanitize"
cmake --build "$TESK_ROOT/build/asan" -j "$TESK_JOBS"
# Leak checking stays on (the default); a report ends the test that caused it.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  ctest --test-dir "$TESK_ROOT/build/asan" -j "$TESK_JOBS" --output-on-failure --timeout 600
