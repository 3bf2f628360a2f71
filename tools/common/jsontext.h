// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// JSON output shared by the tools (qexrun, tesk).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

// The document as text: indent blanks a level (-1: one line), strings as
// written (they are well-formed UTF-8 already; see TeskWellFormedUtf8), and
// DEL escaped as \u007f like the other control characters.
std::string TeskJsonDump(const nlohmann::ordered_json& document, int indent);
