// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Layout of tesk's plain-text tables: column widths, wrapping and rendering.
#include "tools/tesk/table.h"

#include <algorithm>

namespace tesk_tool {

namespace {

constexpr size_t kColumnGap = 2;

bool IsContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The byte offset just after the first count characters of text (or its size).
size_t OffsetOfCharacter(const std::string& text, size_t count) {
  size_t i = 0;
  while (i < text.size() && count > 0) {
    ++i;
    while (i < text.size() && IsContinuationByte(text[i])) ++i;
    --count;
  }
  return i;
}

// The steps of shrinking: each lets columns of one kind go down to a width.
// Text gives way first, but only so far that a header word and each of its
// own words still fit, so that text breaks at blanks; then identifiers, then
// both again down to what stays readable at all.
struct ShrinkStage {
  TeskColumnKind kind;
  size_t minimum;
  bool keepWords;
};
constexpr ShrinkStage kShrinkStages[] = {
    {TeskColumnKind::kText, 9, true},
    {TeskColumnKind::kIdentifier, 12, false},
    {TeskColumnKind::kText, 3, false},
    {TeskColumnKind::kIdentifier, 4, false},
};

// The width of the longest blank-separated word in text.
size_t LongestWord(const std::string& text) {
  size_t longest = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    longest = std::max(longest, TeskTextWidth(text.substr(start, end - start)));
    start = end + 1;
  }
  return longest;
}

size_t TotalWidth(const std::vector<size_t>& widths) {
  size_t total = 0;
  for (size_t w : widths) total += w;
  if (!widths.empty()) total += kColumnGap * (widths.size() - 1);
  return total;
}

}  // namespace

size_t TeskTextWidth(const std::string& text) {
  size_t width = 0;
  for (char c : text) {
    if (!IsContinuationByte(c)) ++width;
  }
  return width;
}

std::vector<std::string> TeskWrapCell(const std::string& text, size_t width,
                                      TeskColumnKind kind) {
  std::vector<std::string> lines;
  if (width == 0) width = 1;
  std::string rest = text;
  while (TeskTextWidth(rest) > width) {
    size_t cut = OffsetOfCharacter(rest, width);
    size_t next = cut;
    if (kind == TeskColumnKind::kIdentifier) {
      // An identifier line ends after the last blank that fits, the blank
      // kept so that the pieces read back whole; a word longer than the
      // column is cut.
      size_t blank = rest.rfind(' ', cut - 1);
      if (blank != std::string::npos && blank > 0) {
        cut = blank + 1;
        next = cut;
      }
    } else if (kind == TeskColumnKind::kText) {
      // A line of text ends at the last blank that fits (even just past the
      // limit, since the blank is dropped), else after the last hyphen,
      // slash or underscore that fits.
      size_t limit = OffsetOfCharacter(rest, width + 1);
      size_t blank = rest.rfind(' ', limit - 1);
      size_t mark = rest.find_last_of("-/_", cut - 1);
      if (blank != std::string::npos && blank > 0) {
        cut = blank;
        next = blank + 1;
      } else if (mark != std::string::npos) {
        cut = mark + 1;
        next = cut;
      }
    }
    lines.push_back(rest.substr(0, cut));
    rest.erase(0, next);
  }
  lines.push_back(rest);
  return lines;
}

std::vector<size_t> TeskLayoutTable(const TeskTable& table, size_t maxWidth) {
  size_t columns = table.kinds.size();
  std::vector<size_t> widths(columns, 0);
  auto measure = [&](const std::vector<std::string>& cells) {
    for (size_t i = 0; i < columns && i < cells.size(); ++i) {
      widths[i] = std::max(widths[i], TeskTextWidth(cells[i]));
    }
  };
  std::vector<size_t> words(columns, 0);
  auto measureWords = [&](const std::vector<std::string>& cells) {
    for (size_t i = 0; i < columns && i < cells.size(); ++i) {
      words[i] = std::max(words[i], LongestWord(cells[i]));
    }
  };
  for (const auto& line : table.header) measure(line);
  for (const auto& row : table.rows) measure(row);
  for (const auto& row : table.rows) measureWords(row);

  for (const ShrinkStage& stage : kShrinkStages) {
    while (TotalWidth(widths) > maxWidth) {
      size_t widest = columns;
      for (size_t i = 0; i < columns; ++i) {
        size_t minimum = stage.keepWords ? std::max(stage.minimum, words[i])
                                         : stage.minimum;
        if (table.kinds[i] != stage.kind || widths[i] <= minimum) {
          continue;
        }
        if (widest == columns || widths[i] > widths[widest]) widest = i;
      }
      if (widest == columns) break;
      --widths[widest];
    }
  }
  return widths;
}

std::string TeskRenderTable(const TeskTable& table, size_t maxWidth) {
  std::vector<size_t> widths = TeskLayoutTable(table, maxWidth);
  size_t columns = widths.size();
  std::string out;

  auto renderRow = [&](const std::vector<std::string>& cells,
                       TeskColumnKind headerKind, bool isHeader) {
    std::vector<std::vector<std::string>> wrapped(columns);
    size_t height = 1;
    for (size_t i = 0; i < columns; ++i) {
      std::string cell = i < cells.size() ? cells[i] : std::string();
      wrapped[i] =
          TeskWrapCell(cell, widths[i], isHeader ? headerKind : table.kinds[i]);
      height = std::max(height, wrapped[i].size());
    }
    for (size_t line = 0; line < height; ++line) {
      std::string text;
      size_t pending = 0;  // blanks owed before the next non-empty piece
      for (size_t i = 0; i < columns; ++i) {
        const std::string piece =
            line < wrapped[i].size() ? wrapped[i][line] : std::string();
        if (i > 0) pending += kColumnGap;
        if (!piece.empty()) {
          text.append(pending, ' ');
          text += piece;
          pending = 0;
        }
        pending += widths[i] - std::min(widths[i], TeskTextWidth(piece));
      }
      // A piece that ends in a kept blank may end the line.
      while (!text.empty() && text.back() == ' ') text.pop_back();
      out += text;
      out += '\n';
    }
  };

  for (const auto& line : table.header) {
    renderRow(line, TeskColumnKind::kText, true);
  }
  for (const auto& row : table.rows) {
    renderRow(row, TeskColumnKind::kText, false);
  }
  return out;
}

}  // namespace tesk_tool
