// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Fuzzes ToUtf8 and ToUtf16. The input is taken twice: as bytes (UTF-8, valid
// or not) and as little-endian UTF-16 code units (well-formed or not).
// Valid input must survive the round trip unchanged; any input must convert
// to well-formed output of bounded length, which then round-trips itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/output_checks.h"
#include "platform/platform.h"

namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The text with every unpaired surrogate replaced by U+FFFD: what a UTF-16 to
// UTF-8 to UTF-16 trip must give.
TeskUtf16String ReplaceLoneSurrogates(const TeskUtf16String& text) {
  TeskUtf16String out;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = static_cast<char16_t>(text[i]);
    if (IsHighSurrogate(c) && i + 1 < text.size() &&
        IsLowSurrogate(static_cast<char16_t>(text[i + 1]))) {
      out += text[i];
      out += text[i + 1];
      ++i;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      out += static_cast<char16_t>(0xFFFD);
    } else {
      out += text[i];
    }
  }
  return out;
}

void CheckUtf8Input(const std::string& bytes) {
  TeskUtf16String wide = ToUtf16(bytes);
  FUZZ_CHECK(nullptr, bytes.empty() == wide.empty(),
             "ToUtf16: empty result for %zu bytes", bytes.size());
  // A byte gives at most one unit (a four-byte sequence gives two).
  FUZZ_CHECK(nullptr, wide.size() <= bytes.size(),
             "ToUtf16: %zu units from %zu bytes", wide.size(), bytes.size());
  std::string back = ToUtf8(wide);
  FUZZ_CHECK(nullptr, FuzzIsValidUtf8(back), "ToUtf8 gave ill-formed UTF-8");
  if (FuzzIsValidUtf8(bytes)) {
    FUZZ_CHECK(nullptr, back == bytes,
               "valid UTF-8 changed on the round trip (%zu -> %zu bytes)",
               bytes.size(), back.size());
  } else {
    // The replacements are valid themselves: a second trip changes nothing.
    FUZZ_CHECK(nullptr, ToUtf16(back) == wide,
               "repaired UTF-8 does not convert back to the same units");
  }
}

void CheckUtf16Input(const TeskUtf16String& wide) {
  std::string narrow = ToUtf8(wide);
  FUZZ_CHECK(nullptr, wide.empty() == narrow.empty(),
             "ToUtf8: empty result for %zu units", wide.size());
  FUZZ_CHECK(nullptr, narrow.size() <= 3 * wide.size(),
             "ToUtf8: %zu bytes from %zu units", narrow.size(), wide.size());
  FUZZ_CHECK(nullptr, FuzzIsValidUtf8(narrow), "ToUtf8 gave ill-formed UTF-8");
  TeskUtf16String back = ToUtf16(narrow);
  // Identity for well-formed UTF-16, U+FFFD for each lone surrogate otherwise.
  FUZZ_CHECK(nullptr, back == ReplaceLoneSurrogates(wide),
             "UTF-16 round trip gave %zu units for %zu", back.size(),
             wide.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckUtf8Input(std::string(reinterpret_cast<const char*>(data), size));

  TeskUtf16String wide;
  for (size_t i = 0; i + 1 < size; i += 2) {
    wide += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  }
  CheckUtf16Input(wide);
  return 0;
}
