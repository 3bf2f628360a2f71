#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
# SPDX-License-Identifier: MIT
# The Windows DLL: cross-compiled with MinGW-w64 (i686) against the SQLite
# amalgamation, and the whole suite run through Wine, including qexrun.exe
# end to end against a native qexrun. TESK_SQLITE_SOURCE may name a folder
# holding sqlite3.c and sqlite3.h to use instead of the npm package.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "The Windows stage needs i386 packages; enable them with:" >&2
    echo "  sudo dpkg --add-architecture i386 && sudo apt-get update" >&2
    exit 1
  fi
  dpkg --add-architecture i386
  package_lists_changed
fi
need_packages cmake make googletest sqlite3 g++-mingw-w64-i686 wine wine32:i386 nlohmann-json3-dev
command -v npm >/dev/null || need_packages npm
# The Visual C++-ABI test engine: clang-16, lld-link-16, llvm-dlltool-16.
need_packages clang-16 lld-16 llvm-16

windows_build=$TESK_ROOT/build/windows-i686
mkdir -p "$windows_build"

# The prefix is made in the background while the compiler runs.
"$TESK_ROOT/scripts/wine-ctest.sh" --prefix-only "$windows_build" &
wine_prefix_job=$!

"$TESK_ROOT/scripts/fetch-sqlite.sh" "$windows_build/sqlite-amalgamation" \
  ${TESK_SQLITE_SOURCE:+"$TESK_SQLITE_SOURCE"}

# The native qexrun whose results qexrun.exe must reproduce.
native_reference=$windows_build/native-reference
cmake -S "$TESK_ROOT" -B "$native_reference" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESK_BUILD_TESTS=OFF -DTESK_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$native_reference" --target qexrun -j "$TESK_JOBS" >/dev/null

windows_started=$(date +%s)
cmake --preset windows-i686 -DTESK_NATIVE_QEXRUN="$native_reference/bin/qexrun"
cmake --build --preset windows-i686 -j "$TESK_JOBS"
check_test_names "$windows_build"
windows_built=$(date +%s)

wait "$wine_prefix_job"
"$TESK_ROOT/scripts/wine-ctest.sh" "$windows_build" -j "$TESK_JOBS"
windows_tested=$(date +%s)
# The Visual C++ flavour hosted by a test engine of that ABI, and both
# flavours in the wrong engine (they must fail).
"$TESK_ROOT/tests/msvc_engine/msvc-engine.sh" "$windows_build" "$native_reference/bin/qexrun"
echo "windows: build $((windows_built - windows_started)) s, tests under Wine $((windows_tested - windows_built)) s"
