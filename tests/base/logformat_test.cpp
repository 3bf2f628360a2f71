// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The log-call formatter: printf's text for short and long lines, on both
// sides of the stack buffer's size, and the null and empty formats.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "base/logformat.h"

namespace {

std::string Format(const char* format, ...) {
  va_list values;
  va_start(values, format);
  std::string text = FormatLogMessage(format, values);
  va_end(values);
  return text;
}

TEST(FormatLogMessage, FillsInTheValuesAsPrintfDoes) {
  // 255 characters fit the stack buffer with the NUL, 256 do not.
  const std::string fits(255, 'a');
  const std::string over(256, 'b');
  const std::string long1(5000, 'c');
  EXPECT_EQ(Format("%s", fits.c_str()), fits);
  EXPECT_EQ(Format("%s", over.c_str()), over);
  EXPECT_EQ(Format("[%s] %d", long1.c_str(), -42), "[" + long1 + "] -42");
  EXPECT_EQ(Format("Payload %s in %s: %d%%", "CODE1", "ecfd", 2),
            "Payload CODE1 in ecfd: 2%");
  EXPECT_EQ(Format("no values"), "no values");
  const std::string embedded = Format("a%cb", 0);
  EXPECT_EQ(embedded, std::string("a\0b", 3));
}

TEST(FormatLogMessage, NullAndEmptyFormats) {
  EXPECT_EQ(Format(nullptr), "(null format)");
  EXPECT_EQ(Format(""), "");
  EXPECT_EQ(Format("%s", ""), "");
}

}  // namespace
