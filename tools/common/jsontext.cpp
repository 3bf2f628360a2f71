// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// JSON output shared by the tools.
#include "tools/common/jsontext.h"

std::string TeskJsonDump(const nlohmann::ordered_json& document, int indent) {
  // The handler only keeps a fault of ours from throwing.
  std::string dumped = document.dump(
      indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // The library writes DEL as it is. In the dumped text a 0x7F byte stands
  // only inside a string, so each one is escaped there.
  std::string text;
  text.reserve(dumped.size());
  for (char c : dumped) {
    if (c == '\x7f') {
      text += "\\u007f";
    } else {
      text += c;
    }
  }
  return text;
}
