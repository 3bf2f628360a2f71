// SQLite's integrity check and the reasons for queries that fail on a
// damaged file.
#include "tools/tesk/integrity.h"

#include <sqlite3.h>

#include <new>
#include <string>

namespace tesk_tool {

TeskResult ReadIntegrityCheck(Database& database,
                              std::vector<std::string>& lines) {
  lines.clear();
  sqlite3* connection = database.connection->connection;
  sqlite3_stmt* statement = nullptr;
  // The statement interface rather than the query helpers: they keep no row
  // of a query that fails, and here the rows before the failure are the
  // report.
  int rc = sqlite3_prepare_v2(connection, "PRAGMA integrity_check", -1,
                              &statement, nullptr);
  if (rc != SQLITE_OK) return TeskResultFromSqlite(rc);
  try {
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      std::string row =
          text == nullptr ? "" : reinterpret_cast<const char*>(text);
      // A row can hold several lines ("*** in database main ***" and the
      // damage found in it).
      size_t start = 0;
      for (size_t end; (end = row.find('\n', start)) != std::string::npos;
           start = end + 1) {
        lines.push_back(row.substr(start, end - start));
      }
      lines.push_back(row.substr(start));
    }
  } catch (const std::bad_alloc&) {
    sqlite3_finalize(statement);
    return TESK_NO_MEMORY;
  }
  // The step's code stays the connection's error code through finalize.
  sqlite3_finalize(statement);
  return rc == SQLITE_DONE ? TESK_OK : TeskResultFromSqlite(rc);
}

std::string QueryFailureReason(const Database& database, TeskResult r) {
  // The library's result codes do not tell a damaged file from other
  // failures; the connection's last error does.
  if (database.connection != nullptr &&
      database.connection->connection != nullptr &&
      (sqlite3_errcode(database.connection->connection) & 0xff) ==
          SQLITE_CORRUPT) {
    return "the file is damaged (malformed database image)";
  }
  return ReasonOf(r);
}

}  // namespace tesk_tool
