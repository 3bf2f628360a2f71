// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
#include "fuzz/output_checks.h"

#include <cstring>

// Two byte scanners that share no state: one decides whether a string is well-formed UTF-8, the
// other finds the first character that must not stand in a line. The second matches only a few
// byte patterns and never validates, so its answer is meaningful only on text that the first
// accepts.
bool FuzzIsValidUtf8(const std::string& text) {
  // From the table of well-formed byte sequences: the lead byte gives the
  // length and the range of the second byte; later bytes are 80..BF.
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b0 = static_cast<unsigned char>(text[i]);
    size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b0 <= 0x7F) {
      length = 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
    } else if (b0 == 0xE0) {
      length = 3;
      // E0 followed by 80..9F would be a longer spelling of a character below U+0800.
      low = 0xA0;
    } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
      length = 3;
    } else if (b0 == 0xED) {
      length = 3;
      // ED followed by A0..BF would encode a surrogate, U+D800..U+DFFF.
      high = 0x9F;
    } else if (b0 == 0xF0) {
      length = 4;
      low = 0x90;
    } else if (b0 >= 0xF1 && b0 <= 0xF3) {
      length = 4;
    } else if (b0 == 0xF4) {
      length = 4;
      // F4 90 would already be U+110000.
      high = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end fails here, which also keeps text[i + k] in range.
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      unsigned char b = static_cast<unsigned char>(text[i + k]);
      unsigned char lo = k == 1 ? low : 0x80;
      unsigned char hi = k == 1 ? high : 0xBF;
      if (b < lo || b > hi) return false;
    }
    i += length;
  }
  return true;
}

size_t FuzzFindHiddenControl(const std::string& text, const char* allowed) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x20) {
      // strchr also matches the terminator of allowed, so without its own test a NUL byte would
      // pass as allowed.
      if (b == 0 || std::strchr(allowed, static_cast<char>(b)) == nullptr) {
        return i;
      }
    } else if (b == 0x7F) {
      return i;
    } else if (b == 0xC2 && i + 1 < text.size()) {
      unsigned char next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return i;
    } else if (b == 0xE2 && i + 2 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0x80) {
      unsigned char last = static_cast<unsigned char>(text[i + 2]);
      if (last == 0xA8 || last == 0xA9) return i;
    }
  }
  return std::string::npos;
}
