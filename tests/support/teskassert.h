// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Assertions on the library's result codes: the failing expression is named
// in the message beside the code it returned.
#pragma once

#include <gtest/gtest.h>

#include "base/teskresult.h"

#define ASSERT_TESK_OK(expr) ASSERT_EQ(TESK_OK, (expr)) << #expr
#define EXPECT_TESK_OK(expr) EXPECT_EQ(TESK_OK, (expr)) << #expr
