// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The session fixture of the installer database tests.
#include "tests/teskdb/testdb.h"

#include <sqlite3.h>

void SessionTest::SetUp() {
  ASSERT_TESK_OK(TeskOpenSession(&session, false));
  ASSERT_NE(nullptr, session);
}

void SessionTest::TearDown() {
  if (session != nullptr) {
    EXPECT_TESK_OK(TeskCloseSession(session));
  }
  session = nullptr;
}

bool SessionTest::InTransaction() const {
  return sqlite3_get_autocommit(session->database->connection()) == 0;
}
