// Helpers of the installer database tests.
#include "tests/teskdb/testdb.h"

#include <sqlite3.h>

#include <algorithm>

namespace {

// One connection to an existing file, closed when it goes.
struct RawConnection {
  sqlite3* db = nullptr;
  int rc;
  explicit RawConnection(const std::string& path)
      : rc(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr)) {
    if (rc == SQLITE_OK) sqlite3_busy_timeout(db, 2000);
  }
  ~RawConnection() { sqlite3_close(db); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
};

int CollectRow(void* context, int columns, char** values, char**) {
  auto rows = static_cast<std::vector<std::string>*>(context);
  std::string row;
  for (int i = 0; i < columns; ++i) {
    if (i > 0) row += '|';
    row += values[i] != nullptr ? values[i] : "NULL";
  }
  rows->push_back(row);
  return 0;
}

}  // namespace

int RawExec(const std::string& path, const std::string& sql) {
  RawConnection connection(path);
  if (connection.rc != SQLITE_OK) return connection.rc;
  return sqlite3_exec(connection.db, sql.c_str(), nullptr, nullptr, nullptr);
}

std::string RawError(const std::string& path, const std::string& sql) {
  RawConnection connection(path);
  if (connection.rc != SQLITE_OK) return "cannot open";
  if (sqlite3_exec(connection.db, sql.c_str(), nullptr, nullptr, nullptr) ==
      SQLITE_OK) {
    return "";
  }
  return sqlite3_errmsg(connection.db);
}

std::vector<std::string> RawQuery(const std::string& path,
                                  const std::string& sql) {
  std::vector<std::string> rows;
  RawConnection connection(path);
  if (connection.rc != SQLITE_OK) return {"ERROR: cannot open"};
  if (sqlite3_exec(connection.db, sql.c_str(), CollectRow, &rows, nullptr) !=
      SQLITE_OK) {
    return {std::string("ERROR: ") + sqlite3_errmsg(connection.db)};
  }
  return rows;
}

std::vector<std::string> DatabaseDigest(const std::string& path) {
  std::vector<std::string> all;
  for (const char* table :
       {"vorn_payload", "vorn_collection", "vorn_collection_payload",
        "vorn_payload_constraint", "collection_data", "payload_data",
        "upgraded_payloads"}) {
    for (const std::string& row : RawQuery(
             path, std::string("SELECT * FROM ") + table + " ORDER BY 1, 2")) {
      all.push_back(std::string(table) + ": " + row);
    }
  }
  return all;
}

std::vector<std::string> Entries(const char* const* list) {
  std::vector<std::string> entries;
  for (size_t i = 0; list != nullptr && list[i] != nullptr; ++i) {
    entries.push_back(list[i]);
  }
  return entries;
}

std::vector<std::string> Sorted(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  return values;
}

void SessionTest::SetUp() {
  ASSERT_TESK_OK(TeskOpenSession(&session, false));
  ASSERT_NE(nullptr, session);
}

void SessionTest::TearDown() {
  if (session != nullptr) {
    EXPECT_TESK_OK(TeskCloseSession(session));
  }
  session = nullptr;
}

bool SessionTest::InTransaction() const {
  return sqlite3_get_autocommit(session->database->connection) == 0;
}
