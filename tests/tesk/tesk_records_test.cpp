// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The records that the subcommands read: stored integers as times and counts.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "teskdb/pcddatabase.h"
#include "tools/tesk/records.h"

// Stored times and counts are read as whole decimal integers within the
// range of int64_t; 19-digit values beyond it, and anything else, are no
// number: no time, a count of 0 (and no overflow for UBSan to report).
TEST(TeskRecords, IntegersBeyondInt64AreNoNumber) {
  struct Case {
    const char* text;
    const char* time;
    int64_t count;
  };
  const Case cases[] = {
      {"0", "1970-01-01T00:00:00Z", 0},
      {"1714557600", "2024-05-01T10:00:00Z", 1714557600},
      {"-1", "1969-12-31T23:59:59Z", -1},
      {"9223372036854775807", "", INT64_MAX},
      {"-9223372036854775808", "", INT64_MIN},
      {"9223372036854775808", "", 0},
      {"-9223372036854775809", "", 0},
      {"9999999999999999999", "", 0},
      {"18446744073709551616", "", 0},
      {"00000000000000000000001714557600", "2024-05-01T10:00:00Z", 1714557600},
      {"", "", 0},
      {"-", "", 0},
      {"12x", "", 0},
      {" 12", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.time, tesk_tool::TimeOf(c.text));
    EXPECT_EQ(c.count, tesk_tool::CountOf(c.text));
  }
}

// Stored states and types are read as the library reads numbers: leading
// blanks and a sign, digits up to the first other character, clamped to int.
TEST(TeskRecords, NumbersReadAsTheLibraryReadsThem) {
  struct Case {
    const char* text;
    int number;
  };
  const Case cases[] = {
      {"0", 0},
      {"1", 1},
      {"-1", -1},
      {" \t+7", 7},
      {"12x", 12},
      {"x12", 0},
      {"", 0},
      {"-", 0},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-2147483649", INT_MIN},
      {"99999999999999999999999", INT_MAX},
      {"-99999999999999999999999", INT_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.number, tesk_tool::NumberOf(c.text));
    EXPECT_EQ(PcdReadInt(c.text), tesk_tool::NumberOf(c.text));
  }
}
