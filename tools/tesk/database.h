// tesk's access to the file: where it is, opening it read-only, and reading
// query results as rows of strings.
//
// The connection is a PcdDatabase opened with SQLITE_OPEN_READONLY, without
// the schema check and without setting folder access, so that the file, its
// folder and their rights stay exactly as they were. The tool checks itself
// that the file exists, since opening a missing file would create its folder.
#pragma once

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "teskdb/pcddatabase.h"

namespace tesk_tool {

typedef std::vector<std::vector<std::string>> Rows;

// The open file and what was read of its meta rows. path, folder and
// fileName name it before it is opened: where a session would look, or the
// copy that --db names.
struct Database {
  std::string path;
  std::string folder;
  std::string fileName;
  std::unique_ptr<PcdDatabase> connection;
  bool hasSchemaVersion = false;
  int schemaVersion = 0;
  bool hasCompatibilityVersion = false;
  int compatibilityVersion = 0;
};

// How far opening got.
enum class OpenStage {
  kMissing,   // no file at the path
  kUnopened,  // not opened, or not an SQLite file
  kForeign,   // an SQLite file without the installer tables
  kTooNew,    // its compatibility version is above what this library reads
  kUsable,
};

struct OpenOutcome {
  OpenStage stage = OpenStage::kMissing;
  std::string reason;  // for every stage but kUsable
};

// Stores the path of the copy at databasePath (when hasDatabasePath) or of
// the machine's tesk.db in database and returns true; otherwise appends the
// reason to err and returns false.
bool LocateDatabase(bool hasDatabasePath, const std::string& databasePath,
                    Database& database, std::string& err);

// Opens the located file read-only and reads its schema versions. Nothing is
// created, applied or changed, whatever the outcome.
OpenOutcome OpenDatabase(Database& database);

// Runs a query whose columns are never NULL and stores its rows of columns
// entries; no row is an empty result, not a failure.
template <typename... Arguments>
TeskResult QueryRows(Database& database, size_t columns, Rows& rows,
                     const char* format, Arguments... arguments) {
  rows.clear();
  const char* const* list = nullptr;
  TeskResult r =
      PcdQueryList(database.connection.get(), &list, format, arguments...);
  if (r == TESK_NOT_FOUND) return TESK_OK;
  if (r != TESK_OK) return r;
  size_t count = 0;
  while (list[count] != nullptr) ++count;
  // A NULL where none was expected would end the list early.
  if (count % columns != 0) return TESK_DB_ERROR;
  try {
    for (size_t i = 0; i < count; i += columns) {
      rows.emplace_back(list + i, list + i + columns);
    }
  } catch (const std::bad_alloc&) {
    return TESK_NO_MEMORY;
  }
  return TESK_OK;
}

// The one-line reason for a failed open or query.
std::string ReasonOf(TeskResult r);

// Appends "tesk: PATH: reason" to err and returns kTeskToolFailed.
int Fail(const Database& database, const std::string& reason, std::string& err);

// Fail with the reason of a failed query (QueryFailureReason).
int QueryFailed(const Database& database, TeskResult r, std::string& err);

// Appends "tesk: PATH: what" to err and returns kTeskToolNotRecorded.
int NotRecorded(const Database& database, const std::string& what,
                std::string& err);

}  // namespace tesk_tool
