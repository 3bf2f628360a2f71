// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The characters around the tools' escaping of line-based output, shared by
// the tests of qexrun and of tesk: which code points and bytes are shown as
// escapes and which neighbours pass unchanged.
#pragma once

#include <string>
#include <vector>

struct VisibleTextCase {
  const char* what;
  std::string text;   // the bytes given to the tool
  std::string shown;  // what its text output shows for them
  bool wellFormed;    // text is well-formed UTF-8
};

inline const std::vector<VisibleTextCase>& VisibleTextCases() {
  static const std::vector<VisibleTextCase> cases = {
      // ASCII, as before: controls escaped, DEL as \x7f, '~' unchanged.
      {"LF", "\n", "\\n", true},
      {"ESC", "\x1b", "\\x1b", true},
      {"U+007E", "~", "~", true},
      {"U+007F", "\x7f", "\\x7f", true},
      // The C1 controls, first to last; U+009B is the one-byte CSI.
      {"U+0080", "\xC2\x80", "\\u0080", true},
      {"U+0085", "\xC2\x85", "\\u0085", true},
      {"U+009B", "\xC2\x9B", "\\u009b", true},
      {"U+009F", "\xC2\x9F", "\\u009f", true},
      {"U+00A0", "\xC2\xA0", "\xC2\xA0", true},
      // The line and paragraph separators, and their neighbours.
      {"U+2027", "\xE2\x80\xA7", "\xE2\x80\xA7", true},
      {"U+2028", "\xE2\x80\xA8", "\\u2028", true},
      {"U+2029", "\xE2\x80\xA9", "\\u2029", true},
      {"U+202A", "\xE2\x80\xAA", "\xE2\x80\xAA", true},
      {"U+00E4", "\xC3\xA4", "\xC3\xA4", true},
      {"U+1F600", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
      // Bytes that are no UTF-8 are shown byte by byte: a lone 0x9B is a
      // CSI to a terminal that reads 8-bit characters.
      {"lone 0x9B", "\x9B", "\\x9b", false},
      {"lone 0x85", "a\x85z", "a\\x85z", false},
      {"lead byte at the end", "\xC2", "\\xc2", false},
      {"cut three-byte form",
       "\xE2\x80"
       "A",
       "\\xe2\\x80A", false},
      {"overlong NUL", "\xC0\x80", "\\xc0\\x80", false},
      {"surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80", false},
      {"0xFF", "\xFF", "\\xff", false},
  };
  return cases;
}
