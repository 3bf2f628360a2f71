// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Text cleaning shared by the tools (qexrun, tesk): control characters made
// visible for line-based output, and ill-formed UTF-8 replaced for JSON.
#pragma once

#include <string>

// Shows control characters of text as visible escapes, so that every cell and
// message stays on its own line and nothing reaches a terminal as a command:
// "\n", "\t", "\r"; "\xHH" for the other bytes below 0x20, for DEL and for
// each byte that is not part of well-formed UTF-8; "\uHHHH" for the C1
// controls U+0080..U+009F and for U+2028 and U+2029. Other characters pass
// unchanged.
std::string TeskVisibleText(const std::string& text);

// The text with each byte that is not part of well-formed UTF-8 (overlong
// forms, surrogates and values above U+10FFFF included) replaced by U+FFFD.
std::string TeskWellFormedUtf8(const std::string& text);
