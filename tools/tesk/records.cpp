// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Reading the stored values behind tesk's records.
#include "tools/tesk/records.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "teskdb/teskquery.h"
#include "tools/tesk/tesk.h"

namespace tesk_tool {

namespace {

// Reads a whole decimal integer (optional '-', digits only) within the range
// of int64_t; a value beyond it is no integer. The digits are gathered as an
// unsigned magnitude, checked against the limit before each step.
bool ParseInteger(const std::string& text, int64_t& value) {
  const bool negative = !text.empty() && text[0] == '-';
  size_t i = negative ? 1 : 0;
  if (i == text.size()) return false;
  const uint64_t limit =
      negative ? static_cast<uint64_t>(INT64_MAX) + 1 : INT64_MAX;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  // The negative limit has no positive counterpart: it is INT64_MIN itself.
  value = !negative            ? static_cast<int64_t>(magnitude)
          : magnitude == limit ? INT64_MIN
                               : -static_cast<int64_t>(magnitude);
  return true;
}

}  // namespace

Counts StateCounts() {
  return {{kTeskStateNotInstalled, 0}, {kTeskStateInstalled, 0}};
}

Counts ConstraintTypeCounts() {
  return {{kTeskConstraintConflict, 0}, {kTeskConstraintUpgrade, 0}};
}

int64_t CountOf(const std::string& text) {
  int64_t value = 0;
  return ParseInteger(text, value) ? value : 0;
}

// As atoi reads it, clamped to the range of int (strtoll saturates first).
int NumberOf(const std::string& text) {
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

std::string TimeOf(const std::string& text) {
  int64_t seconds = 0;
  if (!ParseInteger(text, seconds)) return std::string();
  return TeskIsoTime(seconds);
}

std::string ConstraintKind(int type) {
  if (type == kTeskConstraintConflict) return "conflict";
  if (type == kTeskConstraintUpgrade) return "upgrade";
  return "type " + std::to_string(type);
}

std::string TeskIsoTime(int64_t seconds) {
  // 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
  if (seconds < -62135596800LL || seconds > 253402300799LL) return "";
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // The civil date of a day count, in 400-year eras that start on March 1st
  // so that the leap day ends a year.
  days += 719468;  // from 1970-01-01 to 0000-03-01
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t dayOfEra = days - era * 146097;
  int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear =
      dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  int64_t day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
  int64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
  int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

  // Room for any int in each field, so the text is never cut.
  char text[80];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02dZ",
                static_cast<int>(year), static_cast<int>(month),
                static_cast<int>(day), static_cast<int>(rest / 3600),
                static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return text;
}

}  // namespace tesk_tool
