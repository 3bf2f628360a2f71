// Visible escapes and UTF-8 cleaning for the tools' output.
#include "tools/common/textescape.h"

namespace {

// The length of the well-formed UTF-8 sequence at text[i], or 0 when the
// bytes there are not one.
size_t Utf8SequenceLength(const std::string& text, size_t i) {
  unsigned char lead = static_cast<unsigned char>(text[i]);
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    unsigned char b = static_cast<unsigned char>(text[i + k]);
    if (k == 1 ? (b < low || b > high) : (b & 0xC0) != 0x80) return 0;
  }
  return length;
}

// The code point of the well-formed sequence of length bytes at text[i].
unsigned Utf8CodePoint(const std::string& text, size_t i, size_t length) {
  static const unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  unsigned codePoint = static_cast<unsigned char>(text[i]) & kLeadMask[length];
  for (size_t k = 1; k < length; ++k) {
    codePoint =
        (codePoint << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  }
  return codePoint;
}

}  // namespace

std::string TeskVisibleText(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    unsigned char b = static_cast<unsigned char>(c);
    size_t length = Utf8SequenceLength(text, i);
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
      unsigned codePoint = Utf8CodePoint(text, i, length);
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
    size_t length = Utf8SequenceLength(text, i);
    if (length == 0) {
      wellFormed += "\xEF\xBF\xBD";  // U+FFFD for one ill-formed byte
      ++i;
    } else {
      wellFormed.append(text, i, length);
      i += length;
    }
  }
  return wellFormed;
}
