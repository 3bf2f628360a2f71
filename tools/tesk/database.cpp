// Finding and opening tesk.db read-only for tesk.
#include "tools/tesk/database.h"

#include <sqlite3.h>

#include "platform/platform.h"
#include "tools/tesk/integrity.h"
#include "tools/tesk/table.h"
#include "tools/tesk/tesk.h"

namespace tesk_tool {

namespace {

// Reads the pcd_meta row key as a number into value and sets has; a missing
// row leaves both alone and is no failure.
TeskResult ReadMetaNumber(Database& database, const char* key, bool& has,
                          int& value) {
  const char* text = nullptr;
  TeskResult r =
      PcdQueryValue(database.connection.get(), &text,
                    "SELECT value FROM pcd_meta WHERE key = '%q'", key);
  if (r == TESK_NOT_FOUND) return TESK_OK;
  if (r != TESK_OK) return r;
  has = true;
  value = PcdReadInt(text);
  return TESK_OK;
}

}  // namespace

bool LocateDatabase(bool hasDatabasePath, const std::string& databasePath,
                    Database& database, std::string& err) {
  if (hasDatabasePath) {
    database.path = databasePath;
    if (TeskSplitDatabasePath(database.path, database.folder,
                              database.fileName)) {
      return true;
    }
    err +=
        "tesk: " + TeskVisibleText(database.path) + ": not a path to a file\n";
    return false;
  }
  std::string common;
  if (!GetCommonTamrikFolder(common) ||
      !JoinPath(common, "tesk", database.folder) ||
      !JoinPath(database.folder, "tesk.db", database.path)) {
    err += "tesk: cannot form the path of the machine's tesk.db\n";
    return false;
  }
  database.fileName = "tesk.db";
  return true;
}

OpenOutcome OpenDatabase(Database& database) {
  OpenOutcome outcome;
  if (!IsExistingFile(database.path)) {
    outcome.stage = OpenStage::kMissing;
    outcome.reason =
        PathExists(database.path) ? "not a file" : "no database here";
    return outcome;
  }

  outcome.stage = OpenStage::kUnopened;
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
    if (r == TESK_ACCESS_DENIED && IsExistingFile(database.path + "-journal")) {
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

std::string ReasonOf(TeskResult r) {
  switch (r) {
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
  err += "tesk: " + TeskVisibleText(database.path) + ": " + reason + "\n";
  return kTeskToolFailed;
}

int QueryFailed(const Database& database, TeskResult r, std::string& err) {
  return Fail(database, QueryFailureReason(database, r), err);
}

int NotRecorded(const Database& database, const std::string& what,
                std::string& err) {
  err += "tesk: " + TeskVisibleText(database.path) + ": " + what + "\n";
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
