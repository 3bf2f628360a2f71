#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a cross build's test suite through Wine, in a prefix of the build's own
# (BUILD/wineprefix, 32-bit, created when missing).
#
#   scripts/wine-ctest.sh BUILD [CTEST_ARGUMENT...]   run ctest
#   scripts/wine-ctest.sh --prefix-only BUILD         only create the prefix
#
# Wine's background processes inherit the standard output of the wine process
# that starts them and would hold ctest's pipes open; so a persistent
# wineserver is started and warmed up with its output sent nowhere before
# ctest runs, and it is stopped afterwards, also when the script is cut short.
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

stop_wine() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >"$build/wineboot.log" 2>&1
  wineserver -w
fi
((prefix_only)) && exit 0

wineserver -p >/dev/null 2>&1
wine cmd /c exit >/dev/null 2>&1
status=0
ctest --test-dir "$build" --output-on-failure --timeout 120 "$@" || status=$?
stop_wine
exit $status
