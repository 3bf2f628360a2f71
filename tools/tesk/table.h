// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// tesk's human output: aligned plain-text tables that fit a given width.
// Cells that do not fit their column wrap onto further lines; nothing is ever
// cut off, so an identifier can always be read back whole.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// TeskVisibleText, which the tables' callers use for their cells.
#include "tools/common/textescape.h"

namespace tesk_tool {

// How a column gives way when the table is too wide. Text columns shrink
// first and wrap at blanks; identifier columns shrink next and wrap at
// blanks too, cutting only a word longer than the column; fixed columns
// (numbers, times, states) keep their width.
enum class TeskColumnKind { kText, kIdentifier, kFixed };

struct TeskTable {
  std::vector<TeskColumnKind> kinds;
  // Header lines, each with one cell per column; none for a table without a
  // header.
  std::vector<std::vector<std::string>> header;
  // Rows, each with one cell per column. A row is one logical line; a cell
  // that needs more room than its column wraps, and the row grows to the
  // height of its tallest cell.
  std::vector<std::vector<std::string>> rows;
};

// The table's width limit in the tool's output.
constexpr size_t kTeskOutputWidth = 100;

// The number of characters (code points) in UTF-8 text.
size_t TeskTextWidth(const std::string& text);

// The column widths that fit the table into maxWidth (columns separated by
// two blanks), shrinking text columns, then identifier columns, widest first.
// A text column keeps its longest word whole while identifier columns can
// still give way. A table whose fixed columns alone are too wide comes out
// wider.
std::vector<size_t> TeskLayoutTable(const TeskTable& table, size_t maxWidth);

// Renders the table with the widths of TeskLayoutTable: one line per
// physical line, columns at fixed offsets, no trailing blanks.
std::string TeskRenderTable(const TeskTable& table, size_t maxWidth);

// Splits text into lines of at most width characters: text columns break at
// the last blank that fits (the blank is dropped), else after the last
// hyphen, slash or underscore that fits; identifier columns break after the
// last blank that fits (the blank is kept, so that the lines joined give the
// text); otherwise, and always in fixed columns, after exactly width
// characters.
std::vector<std::string> TeskWrapCell(const std::string& text, size_t width,
                                      TeskColumnKind kind);

}  // namespace tesk_tool
