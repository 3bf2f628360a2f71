#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
# SPDX-License-Identifier: MIT
# The native build (POSIX platform layer, system SQLite) and its whole suite.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
need_packages cmake g++ make libgtest-dev libsqlite3-dev nlohmann-json3-dev

cmake --preset native
cmake --build --preset native -j "$TESK_JOBS"
check_test_names "$TESK_ROOT/build/native"
ctest --preset native -j "$TESK_TEST_JOBS"
