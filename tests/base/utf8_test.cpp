// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The UTF-8 decoder: code points and lengths of well-formed sequences, and
// the maximal well-formed prefix that an ill-formed sequence is replaced by.
#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"

namespace {

// One row of the table: the input and the three fields expected back. The label is streamed into
// each failed check, since the loop reports no row number.
struct DecodeCase {
  const char* what;
  // A std::string rather than a char pointer, so that the NUL row can carry its zero byte with an
  // explicit size.
  std::string text;
  char32_t codePoint;
  // For ill-formed input this is the number of bytes that the single U+FFFD stands for, at least 1
  // in each row, so a walk by lengths moves on.
  size_t length;
  bool wellFormed;
};

TEST(TeskDecodeUtf8, DecodesOneSequenceAtTheStart) {
  // E4 B8 followed by z gives 2: B8 may follow E4, z may not, and z is left for the next call. E0
  // 9F BF gives 1, because after E0 the second byte must be at least A0.
  const DecodeCase cases[] = {
      {"ASCII", "A!", U'A', 1, true},
      {"NUL", std::string("\0x", 2), 0, 1, true},
      {"two bytes, lowest", "\xC2\x80", 0x80, 2, true},
      {"two bytes, highest", "\xDF\xBF", 0x7FF, 2, true},
      {"three bytes, lowest", "\xE0\xA0\x80", 0x800, 3, true},
      {"three bytes, before the surrogates", "\xED\x9F\xBF", 0xD7FF, 3, true},
      {"three bytes, highest", "\xEF\xBF\xBF", 0xFFFF, 3, true},
      {"four bytes, lowest", "\xF0\x90\x80\x80", 0x10000, 4, true},
      {"four bytes, highest", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"followed by more", "\xE4\xB8\xADz", 0x4E2D, 3, true},
      {"stray continuation", "\x80", 0xFFFD, 1, false},
      {"overlong two bytes", "\xC0\xAF", 0xFFFD, 1, false},
      {"lead above U+10FFFF", "\xF5\x80\x80\x80", 0xFFFD, 1, false},
      {"0xFF", "\xFF", 0xFFFD, 1, false},
      {"overlong three bytes", "\xE0\x9F\xBF", 0xFFFD, 1, false},
      {"encoded surrogate", "\xED\xA0\x80", 0xFFFD, 1, false},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0xFFFD, 1, false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0xFFFD, 1, false},
      {"cut after the lead", "\xE4", 0xFFFD, 1, false},
      {"cut after two of three", "\xE4\xB8", 0xFFFD, 2, false},
      {"cut after three of four", "\xF0\x9F\x98", 0xFFFD, 3, false},
      {"ASCII in place of the third byte", "\xE4\xB8z", 0xFFFD, 2, false},
      {"ASCII in place of the fourth byte", "\xF0\x9F\x98z", 0xFFFD, 3,
       false},
  };
  for (const DecodeCase& c : cases) {
    TeskUtf8Sequence sequence = TeskDecodeUtf8(c.text, 0);
    EXPECT_EQ(c.codePoint, sequence.codePoint) << c.what;
    EXPECT_EQ(c.length, sequence.length) << c.what;
    EXPECT_EQ(c.wellFormed, sequence.wellFormed) << c.what;
  }
}

// Decoding from an offset reads the sequence there, and the lengths walk the
// text sequence by sequence to its end.
TEST(TeskDecodeUtf8, WalksATextByTheLengths) {
  // The sequences start at offsets 0, 1, 3, 6 and 10; the last is cut short, and the text ends at
  // 12.
  const std::string text = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xE4\xB8";
  const char32_t expected[] = {U'a', 0xE9, 0x4E2D, 0x1F600, 0xFFFD};
  size_t at = 0;
  for (char32_t codePoint : expected) {
    // Fatal, so that a length that is too large stops the walk before it decodes at or past the
    // end.
    ASSERT_LT(at, text.size());
    TeskUtf8Sequence sequence = TeskDecodeUtf8(text, at);
    EXPECT_EQ(codePoint, sequence.codePoint) << "at " << at;
    at += sequence.length;
  }
  // The cut sequence has to count as 2 bytes: with a length of 1 the walk would stop at 11.
  EXPECT_EQ(text.size(), at);
}

}  // namespace
