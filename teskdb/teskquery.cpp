// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The machine's database location, and the read-only readers of the
// inspection tool on top of the library's connection.
#include "teskdb/teskquery.h"

#include <sqlite3.h>

#include <new>

#include "platform/platform.h"
#include "teskdb/pcddatabase.h"

const char kTeskDatabaseFileName[] = "tesk.db";

struct TeskReader {
  TeskReader(const std::string& folder, const std::string& fileName,
             const PcdOpenOptions& options)
      : database(folder, fileName, options) {}
  ~TeskReader() {
    database.Close();
    if (boundsHeap) PcdRestoreHeapLimits(previousHeapLimits);
  }
  PcdDatabase database;
  // Whether the reader limits SQLite's heap, and the limits before it.
  bool boundsHeap = false;
  PcdHeapLimits previousHeapLimits;
};

namespace {

// Reads rows of a fixed number of columns, NULLs as such.
class RowsRun : public PcdStatementRun {
 public:
  RowsRun(PcdWorkClock& clock, size_t columns, TeskValueRows& rows,
          std::string& nullColumn)
      : clock_(clock), columns_(columns), rows_(rows), nullColumn_(nullColumn) {}
  void Reset() override {
    rows_.clear();
    nullColumn_.clear();
  }
  void Failed() override { rows_.clear(); }
  TeskResult Step(sqlite3_stmt* statement) override {
    if (statement == nullptr) return TESK_OK;  // no SQL in the text
    if (static_cast<size_t>(sqlite3_column_count(statement)) != columns_) {
      return TESK_INVALID_ARGUMENT;
    }
    int rc;
    try {
      while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        TeskResult r = ReadRow(statement);
        if (r != TESK_OK) {
          rows_.clear();
          return r;
        }
      }
    } catch (const std::bad_alloc&) {
      return TESK_NO_MEMORY;
    }
    if (rc == SQLITE_DONE) return TESK_OK;
    rows_.clear();
    return TeskResultFromSqlite(rc);
  }

 private:
  // The row is made in place: building it apart and moving it in trips a
  // false -Wfree-nonheap-object of GCC 12 at -O3.
  TeskResult ReadRow(sqlite3_stmt* statement) {
    rows_.emplace_back(columns_);
    std::vector<TeskValue>& row = rows_.back();
    for (size_t i = 0; i < columns_; ++i) {
      int column = static_cast<int>(i);
      const unsigned char* text = sqlite3_column_text(statement, column);
      const size_t bytes =
          static_cast<size_t>(sqlite3_column_bytes(statement, column));
      // Each value costs its text and its place: a view that returns rows
      // without end fails here before it fills the process.
      if (!clock_.Charge(static_cast<int64_t>(bytes + sizeof(TeskValue)))) {
        rows_.pop_back();
        return TESK_NO_MEMORY;
      }
      if (text != nullptr) {
        row[i].text.assign(reinterpret_cast<const char*>(text), bytes);
        continue;
      }
      // NULL, unless SQLite ran out of memory converting the value.
      if (sqlite3_column_type(statement, column) != SQLITE_NULL) {
        rows_.pop_back();
        return TESK_NO_MEMORY;
      }
      row[i].isNull = true;
      if (nullColumn_.empty()) {
        const char* name = sqlite3_column_name(statement, column);
        nullColumn_ = name != nullptr ? name : "?";
      }
    }
    return TESK_OK;
  }

  PcdWorkClock& clock_;
  size_t columns_;
  TeskValueRows& rows_;
  std::string& nullColumn_;
};

// Splits each row of the integrity check into its lines ("*** in database
// main ***" and the damage found in it share a row).
void AppendLines(const std::string& row, std::vector<std::string>& lines) {
  size_t start = 0;
  for (size_t end; (end = row.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(row.substr(start, end - start));
  }
  lines.push_back(row.substr(start));
}

}  // namespace

bool TeskGetDatabaseFolder(std::string& folder) {
  std::string common;
  std::string joined;
  if (!GetCommonTamrikFolder(common) || !JoinPath(common, "tesk", joined)) {
    return false;
  }
  folder = joined;
  return true;
}

bool TeskGetDatabasePath(std::string& path, std::string* folder) {
  std::string databaseFolder;
  std::string joined;
  if (!TeskGetDatabaseFolder(databaseFolder) ||
      !JoinPath(databaseFolder, kTeskDatabaseFileName, joined)) {
    return false;
  }
  path = joined;
  if (folder != nullptr) *folder = databaseFolder;
  return true;
}

int TeskTargetSchemaVersion() {
  return PcdTargetSchemaVersion(kTeskSchemaVersions);
}

std::vector<std::string> TeskSchemaIndexNames(int version) {
  static const char* const kCreates[] = {"CREATE INDEX ",
                                         "CREATE UNIQUE INDEX "};
  static const std::string kIfNotExists = "IF NOT EXISTS ";
  std::vector<std::string> names;
  for (int v = 1; v <= version && v <= TeskTargetSchemaVersion(); ++v) {
    for (const char* const* statement = kTeskSchemaVersions[v - 1];
         *statement != nullptr; ++statement) {
      const std::string text = *statement;
      for (const std::string prefix : kCreates) {
        if (text.compare(0, prefix.size(), prefix) != 0) continue;
        size_t start = prefix.size();
        if (text.compare(start, kIfNotExists.size(), kIfNotExists) == 0) {
          start += kIfNotExists.size();
        }
        names.push_back(text.substr(start, text.find(' ', start) - start));
      }
    }
  }
  return names;
}

namespace {

// The word after position start of text: up to a blank or a parenthesis.
std::string WordAt(const std::string& text, size_t start) {
  size_t end = text.find_first_of(" (", start);
  return text.substr(start, end == std::string::npos ? std::string::npos
                                                     : end - start);
}

}  // namespace

std::vector<TeskSchemaObject> TeskSchemaObjects(int version) {
  struct Kind {
    const char* prefix;
    const char* type;
  };
  static const Kind kKinds[] = {
      {"CREATE TABLE ", "table"},     {"CREATE INDEX ", "index"},
      {"CREATE UNIQUE INDEX ", "index"}, {"CREATE TRIGGER ", "trigger"},
      {"CREATE VIEW ", "view"},
  };
  static const std::string kIfNotExists = "IF NOT EXISTS ";
  static const std::string kOn = " ON ";
  std::vector<TeskSchemaObject> objects;
  for (int v = 1; v <= version && v <= TeskTargetSchemaVersion(); ++v) {
    for (const char* const* statement = kTeskSchemaVersions[v - 1];
         *statement != nullptr; ++statement) {
      const std::string text = *statement;
      for (const Kind& kind : kKinds) {
        const std::string prefix = kind.prefix;
        if (text.compare(0, prefix.size(), prefix) != 0) continue;
        size_t start = prefix.size();
        if (text.compare(start, kIfNotExists.size(), kIfNotExists) == 0) {
          start += kIfNotExists.size();
        }
        TeskSchemaObject object;
        object.type = kind.type;
        object.name = WordAt(text, start);
        object.table = object.name;
        size_t on = text.find(kOn, start);
        if (object.type != "table" && object.type != "view" &&
            on != std::string::npos) {
          object.table = WordAt(text, on + kOn.size());
        }
        size_t end = text.find_last_not_of("; ");
        object.sql = text.substr(0, end == std::string::npos ? 0 : end + 1);
        object.version = v;
        objects.push_back(std::move(object));
      }
    }
  }
  return objects;
}

TeskResult TeskOpenReader(const std::string& folder,
                          const std::string& fileName, TeskReader** reader,
                          TeskFileProblem* problem, std::string* problemFile,
                          const TeskReaderBounds* bounds) {
  if (problem != nullptr) *problem = TeskFileProblem::kNone;
  if (problemFile != nullptr) problemFile->clear();
  if (reader == nullptr) return TESK_INVALID_ARGUMENT;
  *reader = nullptr;
  // No schema check and no access rights: the file, its folder and their
  // rights stay exactly as they were.
  PcdOpenOptions options;
  options.skipFolderAccess = true;
  options.checkSchema = false;
  options.openFlags = SQLITE_OPEN_READONLY;
  if (bounds != nullptr) {
    // The reader's own bound takes the place of the statements' one.
    if (bounds->workMs > 0) {
      options.bounds.connectionMs = bounds->workMs;
      options.bounds.statementMs = 0;
    }
    if (bounds->rowBytes > 0) options.bounds.resultBytes = bounds->rowBytes;
  }
  // The heap is bounded before the open, so that reading the schema is too.
  const bool boundsHeap = bounds != nullptr && bounds->heapBytes > 0;
  const PcdHeapLimits previousHeapLimits =
      boundsHeap ? PcdSetHeapLimit(bounds->heapBytes) : PcdHeapLimits();
  TeskReader* opened = nullptr;
  try {
    opened = new TeskReader(folder, fileName, options);
  } catch (const std::bad_alloc&) {
    if (boundsHeap) PcdRestoreHeapLimits(previousHeapLimits);
    return TESK_NO_MEMORY;
  }
  opened->boundsHeap = boundsHeap;
  opened->previousHeapLimits = previousHeapLimits;
  TeskResult status = opened->database.openStatus();
  if (status != TESK_OK) {
    if (problem != nullptr) *problem = opened->database.fileProblem();
    try {
      if (problemFile != nullptr) *problemFile = opened->database.problemFile();
    } catch (const std::bad_alloc&) {
      status = TESK_NO_MEMORY;
    }
    delete opened;
    return status;
  }
  *reader = opened;
  return TESK_OK;
}

void TeskCloseReader(TeskReader* reader) { delete reader; }

namespace {

// Reads one version row into has and value; a missing row is no failure.
TeskResult ReadVersion(TeskReader* reader, const char* key, bool& has,
                       int& value) {
  bool isNull = false;
  TeskResult r = PcdReadMetaNumber(&reader->database, key, &value, &isNull);
  if (r == TESK_NOT_FOUND) return TESK_OK;
  if (r != TESK_OK) return r;
  if (isNull) return TESK_CONSTRAINT;
  has = true;
  return TESK_OK;
}

}  // namespace

TeskResult TeskFindMetaTable(TeskReader* reader) {
  if (reader == nullptr) return TESK_INVALID_ARGUMENT;
  return reader->database.FindMetaTable();
}

TeskResult TeskReadSchemaVersions(TeskReader* reader,
                                  TeskSchemaVersions& versions) {
  versions = TeskSchemaVersions();
  if (reader == nullptr) return TESK_INVALID_ARGUMENT;
  TeskResult r = ReadVersion(reader, kPcdSchemaVersionKey,
                             versions.hasSchemaVersion, versions.schemaVersion);
  if (r != TESK_OK) return r;
  return ReadVersion(reader, kPcdCompatibilityVersionKey,
                     versions.hasCompatibilityVersion,
                     versions.compatibilityVersion);
}

bool TeskReadsCompatibilityVersion(int compatibilityVersion) {
  return !PcdCompatibilityTooNew(compatibilityVersion, kTeskSchemaVersions);
}

TeskResult TeskReadRows(TeskReader* reader, size_t columns,
                        TeskValueRows& rows, std::string& nullColumn,
                        const char* format, va_list arguments) {
  rows.clear();
  nullColumn.clear();
  if (reader == nullptr || format == nullptr) return TESK_INVALID_ARGUMENT;
  RowsRun run(reader->database.workClock(), columns, rows, nullColumn);
  return PcdRunStatement(&reader->database, run, format, arguments);
}

TeskResult TeskReadIntegrityCheck(TeskReader* reader,
                                  std::vector<std::string>& lines) {
  lines.clear();
  if (reader == nullptr) return TESK_INVALID_ARGUMENT;
  // The statement interface rather than the query helpers: they keep no row
  // of a query that fails, and here the rows before the failure are the
  // report.
  PcdStatement statement;
  reader->database.workClock().StartStatement();
  int rc = sqlite3_prepare_v2(reader->database.connection(),
                              "PRAGMA integrity_check", -1, &statement.handle,
                              nullptr);
  if (rc != SQLITE_OK) return TeskResultFromSqlite(rc);
  try {
    while ((rc = sqlite3_step(statement.handle)) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement.handle, 0);
      AppendLines(text == nullptr ? "" : reinterpret_cast<const char*>(text),
                  lines);
    }
  } catch (const std::bad_alloc&) {
    return TESK_NO_MEMORY;
  }
  // The step's code stays the connection's error code through finalize.
  return rc == SQLITE_DONE ? TESK_OK : TeskResultFromSqlite(rc);
}

TeskReaderBound TeskReaderBoundReached(const TeskReader* reader) {
  if (reader == nullptr) return TeskReaderBound::kNone;
  const PcdWorkClock& clock = reader->database.workClock();
  if (clock.stopped()) return TeskReaderBound::kTime;
  if (clock.resultsSpent()) return TeskReaderBound::kMemory;
  sqlite3* connection = reader->database.connection();
  if (reader->boundsHeap && connection != nullptr &&
      sqlite3_errcode(connection) == SQLITE_NOMEM) {
    return TeskReaderBound::kMemory;
  }
  return TeskReaderBound::kNone;
}

bool TeskReaderFoundDamage(const TeskReader* reader) {
  if (reader == nullptr) return false;
  sqlite3* connection = reader->database.connection();
  return connection != nullptr &&
         (sqlite3_errcode(connection) & 0xff) == SQLITE_CORRUPT;
}
