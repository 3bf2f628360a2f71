// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The one UTF-8 decoder of the library and the tools: the platform layer's
// text conversions and the tools' text cleaning both read UTF-8 through it.
#pragma once

#include <cstddef>
#include <string>

// One sequence as TeskDecodeUtf8 finds it.
struct TeskUtf8Sequence {
  char32_t codePoint;  // U+FFFD for an ill-formed sequence
  size_t length;       // the bytes that it takes, at least 1
  bool wellFormed;
};

// Decodes the sequence that starts at text[at] (at < text.size()). A
// well-formed sequence gives its code point and length. An ill-formed one
// (a stray continuation byte, an overlong form, an encoded surrogate, a value
// above U+10FFFF, or a sequence cut short) gives U+FFFD and the length of its
// maximal well-formed prefix, at least one byte, as the Unicode standard
// recommends for replacing it.
TeskUtf8Sequence TeskDecodeUtf8(const std::string& text, size_t at);
