// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The two query helpers: every column of every row as one arena list, and
// the first column of the first row as one arena string.
#include <sqlite3.h>

#include <cstring>
#include <new>
#include <vector>

#include "teskdb/pcddatabase.h"

namespace {

// How often PcdQueryList steps a statement again after SQLITE_ERROR.
//
// This is a second retry, inside one attempt of the statement runner, and
// apart from the runner's retry after a schema change: it re-steps the same
// statement after an error of a step (SQLite restarts it), without compiling
// it again. A statement that met a changed schema fails each re-step at
// once, without reading, and the runner then compiles it anew: at most
// 1 + kQueryRetries steps per attempt, of which only the first reads.
constexpr int kQueryRetries = 3;

const char* const kEmptyList[] = {nullptr};
const char kEmptyString[] = "";

// Collects every column of every row as arena strings into one list.
class ListRun : public PcdStatementRun {
 public:
  ListRun(PcdDatabase* database, const char* const** list)
      : database_(database), list_(list) {}
  void Reset() override { *list_ = kEmptyList; }
  void Failed() override { *list_ = kEmptyList; }
  TeskResult Step(sqlite3_stmt* statement) override {
    try {
      std::vector<const char*> entries;
      TeskResult r = Collect(statement, entries);
      return r == TESK_OK ? Store(entries) : r;
    } catch (const std::bad_alloc&) {
      return TESK_NO_MEMORY;
    }
  }

 private:
  // Steps through the rows into entries; TESK_NOT_FOUND without rows.
  TeskResult Collect(sqlite3_stmt* statement,
                     std::vector<const char*>& entries) {
    int retries = 0;
    for (;;) {
      int rc = sqlite3_step(statement);
      if (rc == SQLITE_ROW) {
        if (!CopyRow(statement, entries)) return TESK_NO_MEMORY;
      } else if (rc == SQLITE_ERROR && retries < kQueryRetries) {
        // Stepping again restarts the statement: the rows come once more, so
        // what was collected before is dropped.
        ++retries;
        entries.clear();
      } else if (rc == SQLITE_DONE) {
        return entries.empty() ? TESK_NOT_FOUND : TESK_OK;
      } else {
        return TeskResultFromSqlite(rc);
      }
    }
  }

  // Appends the row's columns; false when the arena has no memory left.
  bool CopyRow(sqlite3_stmt* statement, std::vector<const char*>& entries) {
    int columns = sqlite3_column_count(statement);
    for (int i = 0; i < columns; ++i) {
      const unsigned char* text = sqlite3_column_text(statement, i);
      if (text == nullptr) {
        // A NULL costs its entry: a view of NULLs without end stops too.
        if (!database_->workClock().Charge(sizeof(const char*))) return false;
        entries.push_back(nullptr);
        continue;
      }
      char* block = database_->CopyString(reinterpret_cast<const char*>(text));
      if (block == nullptr) return false;
      entries.push_back(block);
    }
    return true;
  }

  // Stores the entries as one null-terminated arena list in *list_; without
  // memory for that block, null.
  TeskResult Store(const std::vector<const char*>& entries) {
    size_t count = entries.size();
    auto block = static_cast<const char**>(
        database_->AllocString((count + 1) * sizeof(const char*)));
    if (block == nullptr) {
      *list_ = nullptr;
      return TESK_NO_MEMORY;
    }
    std::memcpy(block, entries.data(), count * sizeof(const char*));
    block[count] = nullptr;
    *list_ = block;
    return TESK_OK;
  }

  PcdDatabase* database_;
  const char* const** list_;
};

// Copies the first column of the first row into the arena.
class ValueRun : public PcdStatementRun {
 public:
  ValueRun(PcdDatabase* database, const char** value)
      : database_(database), value_(value) {}
  void Reset() override { *value_ = kEmptyString; }
  TeskResult Step(sqlite3_stmt* statement) override {
    *value_ = nullptr;
    int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) return TESK_NOT_FOUND;
    if (rc != SQLITE_ROW) return TeskResultFromSqlite(rc);
    const unsigned char* text = sqlite3_column_text(statement, 0);
    if (text == nullptr) return TESK_OK;
    *value_ = database_->CopyString(reinterpret_cast<const char*>(text));
    return *value_ != nullptr ? TESK_OK : TESK_NO_MEMORY;
  }

 private:
  PcdDatabase* database_;
  const char** value_;
};

}  // namespace

TeskResult PcdQueryList(PcdDatabase* database, const char* const** list,
                        const char* format, ...) {
  if (list == nullptr) return TESK_INVALID_ARGUMENT;
  *list = kEmptyList;
  if (database == nullptr || format == nullptr) return TESK_INVALID_ARGUMENT;
  ListRun run(database, list);
  va_list arguments;
  va_start(arguments, format);
  TeskResult r = PcdRunStatement(database, run, format, arguments);
  va_end(arguments);
  return r;
}

TeskResult PcdQueryValue(PcdDatabase* database, const char** value,
                         const char* format, ...) {
  if (value == nullptr) return TESK_INVALID_ARGUMENT;
  *value = kEmptyString;
  if (database == nullptr || format == nullptr) return TESK_INVALID_ARGUMENT;
  ValueRun run(database, value);
  va_list arguments;
  va_start(arguments, format);
  TeskResult r = PcdRunStatement(database, run, format, arguments);
  va_end(arguments);
  return r;
}
