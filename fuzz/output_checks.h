// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Checks of what the tools write (tesk's tables and JSON, qexrun's log
// lines), written from the rules of UTF-8 and of line output, independently
// of the tools' own escaping code.
#pragma once

#include <cstddef>
#include <string>

// Whether text is well-formed UTF-8: shortest forms only, no surrogates,
// nothing above U+10FFFF.
bool FuzzIsValidUtf8(const std::string& text);

// The offset of the first character in text that line output must not
// carry: a control below U+0020 that allowed does not list, DEL, a C1
// control (U+0080..U+009F), U+2028 or U+2029. npos when there is none; text
// is expected to be well-formed UTF-8.
size_t FuzzFindHiddenControl(const std::string& text, const char* allowed);
