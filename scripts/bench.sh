#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
# SPDX-License-Identifier: MIT
# Builds the benchmarks (Release) and runs every case against its SQLite
# floor: the figures of docs/PERFORMANCE.md. Prints the machine first, then
# Google Benchmark's console output, and writes
#   <build>/bench-results.json   Google Benchmark's JSON output
#   <build>/bench-results.md     the Markdown table
#
#   scripts/bench.sh [BUILD_FOLDER] [BENCHMARK_FLAGS...]
#
# BUILD_FOLDER defaults to build/bench. Each case samples for 2 s of measured
# time unless the flags say otherwise (the disk's latency varies, more so on a
# busy machine); the whole run takes some 20 minutes, the 1,000,000-payload
# database (built in about a minute) included. The databases live in a
# temporary folder under $TMPDIR (default /tmp), so TMPDIR chooses the disk
# that is measured. Example: scripts/bench.sh build/bench --benchmark_filter=Write
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/bench
if (($#)) && [[ $1 != -* ]]; then
  build=$1
  shift
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTESK_BUILD_BENCHMARKS=ON \
  -DTESK_BUILD_TESTS=OFF -DTESK_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target tesk_bench >/dev/null

folder=${TMPDIR:-/tmp}
device=$(df --output=source "$folder" | tail -1)
echo "cores:      $(nproc)"
echo "cpu:        $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "filesystem: $(df --output=source,fstype,target "$folder" | tail -1 | tr -s ' ')"
if command -v lsblk >/dev/null; then
  echo "disk:       $(lsblk -dno NAME,SIZE,ROTA,MODEL "$device" 2>/dev/null | tr -s ' ' || echo "$device")"
fi
echo "load:       $(cut -d' ' -f1-3 /proc/loadavg)"

"$build/bin/tesk_bench" \
  --tesk_markdown="$build/bench-results.md" \
  --benchmark_out="$build/bench-results.json" --benchmark_out_format=json \
  --benchmark_min_time=2 "$@"
echo "table: $build/bench-results.md"
