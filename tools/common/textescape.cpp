// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Visible escapes and UTF-8 cleaning for the tools' output.
#include "tools/common/textescape.h"

#include "base/utf8.h"

std::string TeskVisibleText(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    unsigned char b = static_cast<unsigned char>(c);
    TeskUtf8Sequence sequence = TeskDecodeUtf8(text, i);
    size_t length = sequence.wellFormed ? sequence.length : 0;
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (b < 0x20 || b == 0x7F || length == 0) {
      // An ill-formed byte is shown too: a lone 0x9B or 0x85 is a control
      // character to a terminal that reads bytes as 8-bit characters.
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
      length = 1;
    } else {
      char32_t codePoint = sequence.codePoint;
      // The C1 controls (U+009B is a one-byte CSI, U+0085 a next-line) and
      // the line and paragraph separators, which some readers break lines
      // at.
      if ((codePoint >= 0x80 && codePoint <= 0x9F) || codePoint == 0x2028 ||
          codePoint == 0x2029) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) {
          out += kHex[(codePoint >> shift) & 0x0F];
        }
      } else {
        out.append(text, i, length);
      }
    }
    i += length;
  }
  return out;
}

std::string TeskWellFormedUtf8(const std::string& text) {
  std::string wellFormed;
  wellFormed.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    TeskUtf8Sequence sequence = TeskDecodeUtf8(text, i);
    if (!sequence.wellFormed) {
      // U+FFFD for each ill-formed byte, not for each ill-formed sequence.
      wellFormed += "\xEF\xBF\xBD";
      ++i;
    } else {
      wellFormed.append(text, i, sequence.length);
      i += sequence.length;
    }
  }
  return wellFormed;
}
