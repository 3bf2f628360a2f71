// Finding and opening tesk.db read-only for tesk.
#include "tools/tesk/database.h"

#include <sqlite3.h>

#include <cstdarg>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "tools/tesk/integrity.h"
#include "tools/tesk/system.h"
#include "tools/tesk/table.h"
#include "tools/tesk/tesk.h"

namespace tesk_tool {

namespace {

// How often a query is prepared again after SQLITE_SCHEMA: a statement of
// the legacy interface is not recompiled when another connection changed the
// schema since this one read it.
constexpr int kSchemaRetries = 4;

// The first bytes of every SQLite file, and the header's read and write
// versions: 2 in either means WAL mode.
const char kSqliteMagic[] = "SQLite format 3";
constexpr size_t kHeaderSize = 100;

bool IsWalHeader(const std::string& start) {
  return start.size() >= 20 &&
         std::memcmp(start.data(), kSqliteMagic, sizeof(kSqliteMagic)) == 0 &&
         (start[18] == 2 || start[19] == 2);
}

// One run of the query: OK, or the failure, and schemaChanged when the
// statement met a schema changed under it.
TeskResult QueryValuesOnce(Database& database, size_t columns, ValueRows& rows,
                           bool& schemaChanged, const char* format,
                           va_list arguments) {
  rows.clear();
  schemaChanged = false;
  database.nullColumn.clear();
  sqlite3_stmt* statement = nullptr;
  TeskResult r = database.connection->Prepare(&statement, format, arguments);
  if (r != TESK_OK) return r;
  if (statement == nullptr) return TESK_OK;  // no SQL in the text
  if (static_cast<size_t>(sqlite3_column_count(statement)) != columns) {
    sqlite3_finalize(statement);
    return TESK_INVALID_ARGUMENT;
  }
  int rc;
  try {
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      std::vector<Value> row(columns);
      for (size_t i = 0; i < columns; ++i) {
        int column = static_cast<int>(i);
        const unsigned char* text = sqlite3_column_text(statement, column);
        if (text == nullptr) {
          // NULL, unless SQLite ran out of memory converting the value.
          if (sqlite3_column_type(statement, column) != SQLITE_NULL) {
            sqlite3_finalize(statement);
            return TESK_NO_MEMORY;
          }
          row[i].isNull = true;
          if (database.nullColumn.empty()) {
            const char* name = sqlite3_column_name(statement, column);
            database.nullColumn = name != nullptr ? name : "?";
          }
        } else {
          row[i].text.assign(
              reinterpret_cast<const char*>(text),
              static_cast<size_t>(sqlite3_column_bytes(statement, column)));
        }
      }
      rows.push_back(std::move(row));
    }
  } catch (const std::bad_alloc&) {
    sqlite3_finalize(statement);
    return TESK_NO_MEMORY;
  }
  // The legacy interface tells the specific failure when it is finalized.
  int final = sqlite3_finalize(statement);
  if (rc == SQLITE_DONE) return TESK_OK;
  rows.clear();
  schemaChanged = final == SQLITE_SCHEMA;
  return TeskResultFromSqlite(final != SQLITE_OK ? final : rc);
}

// Reads the pcd_meta row key as a number into value and sets has; a missing
// row leaves both alone and is no failure.
TeskResult ReadMetaNumber(Database& database, const char* key, bool& has,
                          int& value) {
  Rows rows;
  TeskResult r = QueryRows(database, 1, rows,
                           "SELECT value FROM pcd_meta WHERE key = '%q'", key);
  if (r != TESK_OK || rows.empty()) return r;
  has = true;
  value = PcdReadInt(rows[0][0].c_str());
  return TESK_OK;
}

// The reason for a path that is not a regular file, or empty for one.
std::string RefusalOf(const PathLook& look, const Database& database) {
  switch (look.kind) {
    case PathKind::kRegularFile:
      return std::string();
    case PathKind::kLink:
      return database.followLink
                 ? "a link that cannot be followed"
                 : "a symbolic link, which tesk does not follow at the "
                   "machine's path (name the file itself with --db)";
    case PathKind::kSpecial:
      return "not a regular file (a FIFO, a socket or a device)";
    case PathKind::kUnreadable:
      return "cannot be opened for reading";
    case PathKind::kFolder:
      return "not a file but a folder";
    case PathKind::kMissing:
      break;
  }
  return "no database here";
}

// The reason for a folder or file that the checks before the first open
// refused: each is a place where SQLite would follow a link, write into a
// file of another name, or (as root) give a journal to another owner.
std::string ProblemReason(TeskFileProblem problem, const std::string& file) {
  switch (problem) {
    case TeskFileProblem::kFolderNotDirectory:
      return "its folder is not a folder";
    case TeskFileProblem::kFolderLink:
      return "its folder is a link that cannot be followed";
    case TeskFileProblem::kFolderOwner:
      return "its folder belongs to another user, who could plant files in "
             "it; tesk leaves it unread";
    case TeskFileProblem::kFolderWritableByOthers:
      return "its folder can be written by others than its owner, who could "
             "plant files in it; tesk leaves it unread";
    case TeskFileProblem::kFileNotRegular:
      return file + " is not a regular file";
    case TeskFileProblem::kFileLink:
      return file + " is a link, which SQLite would follow; tesk leaves it "
                    "unread";
    case TeskFileProblem::kFileHardLinked:
      return file + " has another name as well (a hard link); tesk leaves "
                    "it unread";
    case TeskFileProblem::kFileOwner:
      return file + " belongs to another user than its folder; tesk leaves "
                    "it unread";
    case TeskFileProblem::kNone:
      break;
  }
  return "its folder cannot be checked";
}

}  // namespace

bool LocateDatabase(bool hasDatabasePath, const std::string& databasePath,
                    Database& database, std::string& err) {
  if (hasDatabasePath) {
    database.path = databasePath;
    database.followLink = true;
    if (TeskSplitDatabasePath(database.path, database.folder,
                              database.fileName)) {
      return true;
    }
    Fail(database, "not a path to a file", err);
    return false;
  }
  std::string common;
  if (!GetCommonTamrikFolder(common) ||
      !JoinPath(common, "tesk", database.folder) ||
      !JoinPath(database.folder, "tesk.db", database.path)) {
    database.path.clear();
    database.failure = "cannot form the path of the machine's tesk.db";
    err += "tesk: " + database.failure + "\n";
    return false;
  }
  database.fileName = "tesk.db";
  return true;
}

OpenOutcome OpenDatabase(Database& database) {
  OpenOutcome outcome;
  PathLook look = LookAtPath(database.path, database.followLink, kHeaderSize);
  if (look.kind == PathKind::kMissing || look.kind == PathKind::kFolder) {
    outcome.stage = OpenStage::kMissing;
    outcome.reason = RefusalOf(look, database);
    return outcome;
  }
  outcome.stage = OpenStage::kUnopened;
  outcome.reason = RefusalOf(look, database);
  if (!outcome.reason.empty()) return outcome;
  if (!look.target.empty() &&
      !TeskSplitDatabasePath(look.target, database.folder, database.fileName)) {
    outcome.reason = "a link to a path that is too long";
    return outcome;
  }
  // SQLite opens the side files beside the file as they are, following a
  // link, and as root gives an existing journal to the owner of the file:
  // tesk changes nothing, so it reads nothing that could make it do so.
  TeskFileProblem problem = TeskFileProblem::kNone;
  std::string problemFile;
  const std::string& name = database.fileName;
  if (PrepareDatabaseFiles(
          database.folder,
          {name, name + "-journal", name + "-wal", name + "-shm"},
          /*takeOwnership=*/false, &problem, &problemFile) != TESK_OK) {
    outcome.reason = ProblemReason(problem, problemFile);
    return outcome;
  }
  // Reading a WAL-mode file takes its shared-memory index, tesk.db-shm,
  // which SQLite creates when it is missing (and a -wal beside it); only a
  // URI parameter could avoid that, and paths are never read as URIs.
  if (IsWalHeader(look.start)) {
    outcome.reason =
        "in WAL mode (set by another program); reading it would create " +
        database.fileName + "-shm, so tesk leaves it unread";
    return outcome;
  }

  try {
    database.connection.reset(new PcdDatabase(
        database.folder, database.fileName, kTeskSchemaVersions, false,
        /*skipFolderAccess=*/true, /*checkSchema=*/false,
        SQLITE_OPEN_READONLY));
  } catch (const std::bad_alloc&) {
    outcome.reason = ReasonOf(TESK_NO_MEMORY);
    return outcome;
  }
  if (database.connection->openStatus != TESK_OK) {
    outcome.reason = ReasonOf(database.connection->openStatus);
    return outcome;
  }

  // The first read of the file tells whether it is SQLite at all.
  Rows rows;
  TeskResult r = QueryRows(
      database, 1, rows,
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name = "
      "'pcd_meta'");
  if (r != TESK_OK) {
    outcome.reason = ReasonOf(r);
    // A journal left by a write that never ended must be rolled back before
    // anyone reads the file, and a read-only connection cannot do that.
    std::string file;
    if (r == TESK_ACCESS_DENIED &&
        JoinPath(database.folder, database.fileName + "-journal", file) &&
        IsExistingFile(file)) {
      outcome.reason = "an interrupted write left " + database.fileName +
                       "-journal; the next session that writes rolls it back";
    }
    return outcome;
  }
  outcome.stage = OpenStage::kForeign;
  if (rows.empty()) {
    outcome.reason = "not an installer database (no pcd_meta table)";
    return outcome;
  }

  r = ReadMetaNumber(database, "schema_version", database.hasSchemaVersion,
                     database.schemaVersion);
  if (r == TESK_OK) {
    r = ReadMetaNumber(database, "schema_compatibility_version",
                       database.hasCompatibilityVersion,
                       database.compatibilityVersion);
  }
  if (r != TESK_OK) {
    outcome.reason = ReasonOf(r);
    return outcome;
  }
  if (!database.hasSchemaVersion || !database.hasCompatibilityVersion) {
    outcome.reason = database.hasSchemaVersion
                         ? "no schema_compatibility_version in pcd_meta"
                         : "no schema_version in pcd_meta";
    return outcome;
  }
  if (database.compatibilityVersion > kTeskTargetSchemaVersion) {
    outcome.stage = OpenStage::kTooNew;
    outcome.reason = "schema_compatibility_version " +
                     std::to_string(database.compatibilityVersion) +
                     " needs a newer library (this one reads up to " +
                     std::to_string(kTeskTargetSchemaVersion) + ")";
    return outcome;
  }
  outcome.stage = OpenStage::kUsable;
  return outcome;
}

TeskResult QueryValues(Database& database, size_t columns, ValueRows& rows,
                       const char* format, ...) {
  TeskResult r;
  bool schemaChanged = false;
  int attempt = 0;
  do {
    va_list arguments;
    va_start(arguments, format);
    r = QueryValuesOnce(database, columns, rows, schemaChanged, format,
                        arguments);
    va_end(arguments);
  } while (schemaChanged && ++attempt <= kSchemaRetries);
  return r;
}

TeskResult TextsOf(ValueRows& values, Rows& rows) {
  rows.clear();
  try {
    for (auto& row : values) {
      std::vector<std::string> texts;
      texts.reserve(row.size());
      for (Value& value : row) {
        if (value.isNull) {
          rows.clear();
          return kTeskNullValue;
        }
        texts.push_back(std::move(value.text));
      }
      rows.push_back(std::move(texts));
    }
  } catch (const std::bad_alloc&) {
    rows.clear();
    return TESK_NO_MEMORY;
  }
  return TESK_OK;
}

std::string ReasonOf(TeskResult r) {
  switch (r) {
    case kTeskNullValue:
      return "the file is damaged: a NULL where the schema allows none";
    case TESK_IO_ERROR:
      return "not a database file, or a damaged one";
    case TESK_ACCESS_DENIED:
      return "cannot be opened for reading";
    case TESK_BUSY:
      return "locked by another connection";
    case TESK_NO_MEMORY:
      return "out of memory";
    case TESK_INVALID_ARGUMENT:
      return "the path is too long";
    default:
      return "a query failed (result " + std::to_string(r) + ")";
  }
}

int Fail(const Database& database, const std::string& reason,
         std::string& err) {
  database.failure = reason;
  err += "tesk: " + TeskVisibleText(database.path) + ": " +
         TeskVisibleText(reason) + "\n";
  return kTeskToolFailed;
}

int QueryFailed(const Database& database, TeskResult r, std::string& err) {
  std::string reason = QueryFailureReason(database, r);
  if (r == kTeskNullValue && !database.nullColumn.empty()) {
    reason += " (" + database.nullColumn + " is NULL)";
  }
  return Fail(database, reason, err);
}

int NotRecorded(const Database& database, const std::string& what,
                std::string& err) {
  database.failure = what;
  err += "tesk: " + TeskVisibleText(database.path) + ": " +
         TeskVisibleText(what) + "\n";
  return kTeskToolNotRecorded;
}

}  // namespace tesk_tool

bool TeskSplitDatabasePath(const std::string& path, std::string& folder,
                           std::string& fileName) {
#ifdef _WIN32
  const char* const separators = "\\/";
#else
  const char* const separators = "/";
#endif
  size_t separator = path.find_last_of(separators);
  std::string name =
      separator == std::string::npos ? path : path.substr(separator + 1);
  if (name.empty() || name == "." || name == "..") return false;
  std::string parent;
  if (!GetParentFolder(path, parent)) return false;
  folder = parent;
  fileName = name;
  return true;
}
