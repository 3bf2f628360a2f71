// The JSON writer behind tesk's --json output.
#include "tools/tesk/json.h"

namespace {

// The length of the well-formed UTF-8 sequence at text[i], or 0 when the
// bytes there are not one (overlong forms, surrogates and values above
// U+10FFFF included).
size_t Utf8SequenceLength(const std::string& text, size_t i) {
  unsigned char lead = static_cast<unsigned char>(text[i]);
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead < 0x80) return 1;
  // C0 and C1 could only begin overlong two-byte forms, so they fall through to the final else.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // A narrower second byte keeps out bad values: E0 80 to E0 9F would be overlong, and ED A0
    // upwards would be surrogates.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    // F4 90 would already stand for U+110000, one past the last code point.
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    unsigned char b = static_cast<unsigned char>(text[i + k]);
    // ED A0 80 fails at k = 1 because A0 is above high (9F); later bytes need only the form
    // 10xxxxxx.
    if (k == 1 ? (b < low || b > high) : (b & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

void TeskAppendJsonString(std::string& out, const std::string& value) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < value.size()) {
    char c = value[i];
    unsigned char b = static_cast<unsigned char>(c);
    if (b >= 0x80) {
      size_t length = Utf8SequenceLength(value, i);
      if (length == 0) {
        out += "\xEF\xBF\xBD";  // U+FFFD for one ill-formed byte
        // Stepping over one byte keeps what follows: E2 41 becomes U+FFFD and then A.
        ++i;
      } else {
        out.append(value, i, length);
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (b < 0x20 || b == 0x7F) {
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 0x0F];
        } else {
          out += c;
        }
    }
    ++i;
  }
  out += '"';
}

void TeskJsonWriter::BeforeValue() {
  // Key has already written the comma and indentation, so the member's value stays on the same
  // line.
  if (afterKey) {
    afterKey = false;
    return;
  }
  // The outermost value has no container, hence no comma and no indentation.
  if (hasMembers.empty()) return;
  if (hasMembers.back()) out += ',';
  hasMembers.back() = true;
  out += '\n';
  out.append(2 * hasMembers.size(), ' ');
}

void TeskJsonWriter::Close(char bracket) {
  // Needs an open container, since back() on an empty vector is undefined. The entry is popped
  // before indenting so that the bracket lines up with the line that opened it; an empty container
  // stays {} or [].
  bool hadMembers = hasMembers.back();
  hasMembers.pop_back();
  if (hadMembers) {
    out += '\n';
    out.append(2 * hasMembers.size(), ' ');
  }
  out += bracket;
  if (hasMembers.empty()) out += '\n';
}

void TeskJsonWriter::BeginObject() {
  BeforeValue();
  out += '{';
  // Pushed only after BeforeValue, which must mark the enclosing container and not the new one.
  hasMembers.push_back(false);
}

void TeskJsonWriter::EndObject() { Close('}'); }

void TeskJsonWriter::BeginArray() {
  BeforeValue();
  out += '[';
  hasMembers.push_back(false);
}

void TeskJsonWriter::EndArray() { Close(']'); }

void TeskJsonWriter::Key(const std::string& name) {
  BeforeValue();
  TeskAppendJsonString(out, name);
  out += ": ";
  // Set after BeforeValue, which would otherwise take the key itself for a member's value and
  // leave out its comma.
  afterKey = true;
}

void TeskJsonWriter::String(const std::string& value) {
  BeforeValue();
  TeskAppendJsonString(out, value);
}

void TeskJsonWriter::Int(int64_t value) {
  BeforeValue();
  out += std::to_string(value);
}

void TeskJsonWriter::Bool(bool value) {
  BeforeValue();
  out += value ? "true" : "false";
}

void TeskJsonWriter::Null() {
  BeforeValue();
  out += "null";
}
