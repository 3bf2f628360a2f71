// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The session fixture of the installer database tests, with the shared
// result assertions and the helpers that set up rows and read back what the
// library stored through a connection of their own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "teskdb/pcddatabase.h"
#include "teskdb/teskdb.h"
#include "tests/support/dbfixture.h"
#include "tests/support/teskassert.h"
#include "tests/support/testenv.h"

// A test that works through one read-write session on an empty database
// location of its own. Rows are checked through a second connection, so a
// test commits before it reads what the session wrote.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string Path() const { return common.DatabasePath(); }
  std::vector<std::string> Query(const std::string& sql) const {
    return RawQuery(Path(), sql);
  }
  // The session's own transaction is open.
  bool InTransaction() const;

  TestCommonFolder common;
  TeskSession* session = nullptr;
};
