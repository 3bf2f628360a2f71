#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
# SPDX-License-Identifier: MIT
# The benchmarks: built in a Release folder of their own and run once each at
# the smallest database size, so that they keep building and running. Each
# case also checks that its floor runs exactly the library's statements, and a
# case that fails that check fails the stage. No timing is asserted; the full
# run is scripts/bench.sh.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
need_packages cmake g++ make libsqlite3-dev libbenchmark-dev nlohmann-json3-dev

bench_build=$TESK_ROOT/build/h-bench
# --fresh: a cache made with other compilers or flags would otherwise win.
cmake --fresh -S "$TESK_ROOT" -B "$bench_build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DTESK_BUILD_BENCHMARKS=ON -DTESK_BUILD_TESTS=OFF -DTESK_WARNINGS_AS_ERRORS=ON
cmake --build "$bench_build" -j "$TESK_JOBS" --target tesk_bench
"$bench_build/bin/tesk_bench" --benchmark_min_time=0 \
  --benchmark_filter='/payloads:0/|Fresh|/queries:1/'
