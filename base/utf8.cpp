// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// UTF-8 decoding of one sequence at a time.
#include "base/utf8.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

TeskUtf8Sequence IllFormed(size_t length) {
  return {kReplacement, length, false};
}

}  // namespace

TeskUtf8Sequence TeskDecodeUtf8(const std::string& text, size_t at) {
  unsigned char lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1, true};
  size_t length;
  char32_t c;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no encoded surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return IllFormed(1);
  }
  for (size_t k = 1; k < length; ++k) {
    if (at + k >= text.size()) return IllFormed(k);
    unsigned char b = static_cast<unsigned char>(text[at + k]);
    bool fits = k == 1 ? b >= low && b <= high : (b & 0xC0) == 0x80;
    if (!fits) return IllFormed(k);
    c = (c << 6) | (b & 0x3F);
  }
  return {c, length, true};
}
