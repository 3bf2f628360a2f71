// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Text conversion on Windows: the system's CP_UTF8 code-page conversions,
// in two passes (the length, then the text).
#include <windows.h>

#include <climits>

#include "platform/utf16.h"

std::string ToUtf8(const TeskUtf16String& text) {
  if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) {
    return std::string();
  }
  int length = static_cast<int>(text.size());
  int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0,
                                   nullptr, nullptr);
  if (needed <= 0) return std::string();
  std::string out(static_cast<size_t>(needed), '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, text.data(), length, &out[0], needed,
                          nullptr, nullptr) <= 0) {
    return std::string();
  }
  return out;
}

TeskUtf16String ToUtf16(const std::string& text) {
  if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) {
    return std::wstring();
  }
  int length = static_cast<int>(text.size());
  int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (needed <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(needed), L'\0');
  if (MultiByteToWideChar(CP_UTF8, 0, text.data(), length, &out[0], needed) <=
      0) {
    return std::wstring();
  }
  return out;
}
