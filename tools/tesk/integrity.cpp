// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// SQLite's integrity check and the reasons for queries that fail on a
// damaged file.
#include "tools/tesk/integrity.h"

#include <string>

namespace tesk_tool {

TeskResult ReadIntegrityCheck(Database& database,
                              std::vector<std::string>& lines) {
  return TeskReadIntegrityCheck(database.connection.get(), lines);
}

std::string QueryFailureReason(const Database& database, TeskResult r) {
  // A bound that stopped the query comes first: every later query fails
  // with it too.
  std::string bound = BoundReason(database);
  if (!bound.empty()) return bound;
  // The library's result codes do not tell a damaged file from other
  // failures; the connection's last error does.
  if (TeskReaderFoundDamage(database.connection.get())) {
    return "the file is damaged (malformed database image)";
  }
  return ReasonOf(r);
}

}  // namespace tesk_tool
