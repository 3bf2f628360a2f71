// The tests' JSON reader: recursive descent over the text.
#include "tests/tesk/jsonreader.h"

namespace {

// Turns a JSON text into a tree of JsonValue objects and offers lookups that tolerate absent
// entries. ParseJson runs a Parser over the text; Document reads one value, and Value picks the
// reader by the first character, with Array and Object calling back into Value for what they hold.
// All of them share one position, which moves forward only, and a false from any of them ends the
// whole parse.
const JsonValue kNullValue;

class Parser {
 public:
  explicit Parser(const std::string& text) : text(text) {}

  // Trailing blanks are allowed but nothing else: "1 2" reads the 1, stops at the 2 and fails
  // because the position is short of the end.
  bool Document(JsonValue& value) {
    if (!Value(value, 0)) return false;
    SkipBlanks();
    return pos == text.size();
  }
  size_t Position() const { return pos; }

 private:
  void SkipBlanks() {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\n' ||
                                 text[pos] == '\r' || text[pos] == '\t')) {
      ++pos;
    }
  }

  // Moves the position only on a full match. It doesn't look at what follows the word, so "truex"
  // matches here and is refused by the caller, which finds the x where it expects a separator or
  // the end.
  bool Literal(const char* word) {
    size_t length = std::string(word).size();
    if (text.compare(pos, length, word) != 0) return false;
    pos += length;
    return true;
  }

  bool Value(JsonValue& value, int depth) {
    // Bounds the recursion. The outermost value has depth 0, so 65 nested arrays are accepted and
    // a value inside the 65th is refused.
    if (depth > 64) return false;
    SkipBlanks();
    if (pos >= text.size()) return false;
    char c = text[pos];
    if (c == '{') return Object(value, depth);
    if (c == '[') return Array(value, depth);
    if (c == '"') {
      value.type = JsonValue::Type::kString;
      return String(value.text);
    }
    if (c == '-' || (c >= '0' && c <= '9')) return Number(value);
    if (Literal("true")) {
      value.type = JsonValue::Type::kBool;
      value.boolean = true;
      return true;
    }
    if (Literal("false")) {
      value.type = JsonValue::Type::kBool;
      // The value stays false by default, which relies on callers passing a fresh JsonValue. The
      // null case below relies on the same for its type.
      return true;
    }
    if (Literal("null")) return true;
    return false;
  }

  bool Number(JsonValue& value) {
    bool negative = text[pos] == '-';
    if (negative) ++pos;
    // Taken after the sign, so a lone "-" counts as no digits and "-01" is refused for its leading
    // zero just as "01" is. Reading stops at the first non-digit: "1.5" yields 1 and the caller
    // then fails on the point.
    size_t start = pos;
    int64_t number = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      number = number * 10 + (text[pos] - '0');
      ++pos;
    }
    if (pos == start) return false;
    if (text[start] == '0' && pos - start > 1) return false;  // no leading 0
    value.type = JsonValue::Type::kNumber;
    value.number = negative ? -number : number;
    return true;
  }

  // Picks the shortest form for the code point, six payload bits per continuation byte. U+00E4
  // takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x24 give C3 A4.
  static void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  bool Hex4(uint32_t& unit) {
    // Checked once for all four digits, so the loop can index without a test of its own.
    if (pos + 4 > text.size()) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text[pos++];
      unit <<= 4;
      if (c >= '0' && c <= '9') {
        unit |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        unit |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        unit |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  // The length of the well-formed UTF-8 sequence at text[i], or 0.
  size_t Utf8Length(size_t i) const {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    // Bounds for the second byte only, narrowed below for four lead bytes: E0 and F0 would
    // otherwise admit overlong forms, ED the surrogates (ED A0 80 would be U+D800) and F4 values
    // above U+10FFFF. C0 and C1 could only start overlong forms, so they are not accepted as leads
    // at all.
    unsigned char low = 0x80, high = 0xBF;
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

  bool String(std::string& out) {
    ++pos;  // the opening quote
    out.clear();
    while (pos < text.size()) {
      // Unsigned, because where char is signed a byte from 0x80 up would be negative and fall into
      // the control character test below.
      unsigned char c = static_cast<unsigned char>(text[pos++]);
      if (c == '"') return true;
      if (c < 0x20) return false;  // control characters must be escaped
      if (c >= 0x80) {
        // Raw text must be well-formed UTF-8.
        size_t length = Utf8Length(pos - 1);
        if (length == 0) return false;
        out.append(text, pos - 1, length);
        // The lead byte was already consumed, so only the continuation bytes remain to be skipped.
        pos += length - 1;
        continue;
      }
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (pos >= text.size()) return false;
      char e = text[pos++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t unit = 0;
          if (!Hex4(unit)) return false;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            uint32_t low = 0;
            if (!Literal("\\u") || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) {
              return false;
            }
            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
          }
          AppendUtf8(out, unit);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  bool Array(JsonValue& value, int depth) {
    ++pos;
    value.type = JsonValue::Type::kArray;
    SkipBlanks();
    if (pos < text.size() && text[pos] == ']') {
      ++pos;
      return true;
    }
    for (;;) {
      JsonValue item;
      // Also refuses a trailing comma: in "[1,]" the next value would start at the bracket, which
      // Value does not accept.
      if (!Value(item, depth + 1)) return false;
      value.items.push_back(item);
      SkipBlanks();
      if (pos >= text.size()) return false;
      char c = text[pos++];
      if (c == ']') return true;
      if (c != ',') return false;
    }
  }

  bool Object(JsonValue& value, int depth) {
    ++pos;
    value.type = JsonValue::Type::kObject;
    SkipBlanks();
    if (pos < text.size() && text[pos] == '}') {
      ++pos;
      return true;
    }
    for (;;) {
      SkipBlanks();
      if (pos >= text.size() || text[pos] != '"') return false;
      std::string name;
      if (!String(name)) return false;
      if (value.members.count(name) != 0) return false;  // duplicate member
      SkipBlanks();
      if (pos >= text.size() || text[pos++] != ':') return false;
      JsonValue member;
      if (!Value(member, depth + 1)) return false;
      value.members[name] = member;
      // Added together with the map entry, and duplicates were refused above, so order names each
      // member exactly once.
      value.order.push_back(name);
      SkipBlanks();
      if (pos >= text.size()) return false;
      char c = text[pos++];
      if (c == '}') return true;
      if (c != ',') return false;
    }
  }

  // A reference, so the text must outlive the parser. The position never exceeds its size, which
  // keeps the compare in Literal in range.
  const std::string& text;
  size_t pos = 0;
};

}  // namespace

// An absent name yields the shared null value rather than an insertion or an error, so lookups can
// be chained: a missing outer member gives null, and any member of that is null again.
const JsonValue& JsonValue::operator[](const std::string& name) const {
  auto found = members.find(name);
  return found == members.end() ? kNullValue : found->second;
}

const JsonValue& JsonValue::operator[](size_t index) const {
  return index < items.size() ? items[index] : kNullValue;
}

bool ParseJson(const std::string& text, JsonValue& value, size_t* where) {
  Parser parser(text);
  // Clears earlier results, since the parser appends to items and members and leaves defaults in
  // place. After a failure the value may hold the part read so far.
  value = JsonValue();
  bool ok = parser.Document(value);
  if (where != nullptr) *where = parser.Position();
  return ok;
}
