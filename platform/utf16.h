// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Text conversion between the library's UTF-8 and the platform's UTF-16.
// One implementation per platform (utf16_posix.cpp, utf16_win32.cpp).
#pragma once

#include <string>

// The UTF-16 string type of the platform: wchar_t is 16 bits on Windows only.
#ifdef _WIN32
typedef std::wstring TeskUtf16String;
#else
typedef std::u16string TeskUtf16String;
#endif

// Converts UTF-16 to a new UTF-8 string. Ill-formed input is not refused: a
// lone surrogate becomes U+FFFD. Embedded NULs are converted. Empty input, or a
// failed conversion, gives an empty result.
std::string ToUtf8(const TeskUtf16String& text);

// Converts UTF-8 to a new UTF-16 string; an invalid sequence becomes U+FFFD.
// Empty input, or a failed conversion, gives an empty result.
TeskUtf16String ToUtf16(const std::string& text);
