// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// tesk's access to the file: where it is, opening it read-only, and reading
// query results as rows of values.
//
// The connection is the library's reader: read-only, without the schema
// check and without setting folder access, so that the file, its folder and
// their rights stay exactly as they were. Before SQLite sees the
// path the tool looks at it itself, without blocking: a missing file (opening
// it would create its folder), anything but a regular file, a link at the
// machine's path, and a file in WAL mode (reading one creates tesk.db-shm)
// are refused.
#pragma once

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "teskdb/teskquery.h"

namespace tesk_tool {

typedef std::vector<std::vector<std::string>> Rows;

// One value of a query's row: its text, or SQL NULL.
typedef TeskValue Value;
typedef TeskValueRows ValueRows;

// The tool's own result, beside the library's: a query met a NULL in a
// column that the schema declares NOT NULL, so the file was written by
// something that does not keep the schema's rules.
constexpr TeskResult kTeskNullValue = 1000;

// The open file and what was read of its meta rows. path, folder and
// fileName name it before it is opened: where a session would look, or the
// copy that --db names (folder and fileName then name the file that a link
// given there leads to).
struct Database {
  std::string path;
  std::string folder;
  std::string fileName;
  // A link at path is followed: the user named it with --db. The machine's
  // path is never followed.
  bool followLink = false;
  TeskReaderHandle connection;
  bool hasSchemaVersion = false;
  int schemaVersion = 0;
  bool hasCompatibilityVersion = false;
  int compatibilityVersion = 0;
  // The column of the first NULL that the last query read.
  std::string nullColumn;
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
// the machine's tesk.db in database and returns true; otherwise stores the
// reason and returns false (database.path stays empty when no path was
// formed).
bool LocateDatabase(bool hasDatabasePath, const std::string& databasePath,
                    Database& database, std::string& reason);

// Opens the located file read-only and reads its schema versions. Nothing is
// created, applied or changed, whatever the outcome.
OpenOutcome OpenDatabase(Database& database);

// Runs a query of columns columns and stores its rows, NULL values as such;
// no row is an empty result, not a failure. format and its arguments are
// formatted as sqlite3_mprintf does ("%q", "%d").
TeskResult QueryValues(Database& database, size_t columns, ValueRows& rows,
                       const char* format, ...);

// Moves the texts of values into rows; a NULL fails with kTeskNullValue
// (QueryValues stored the name of the first NULL's column in
// database.nullColumn).
TeskResult TextsOf(ValueRows& values, Rows& rows);

// Runs a query whose columns the schema declares NOT NULL (or that the SQL
// makes so) and stores its rows of columns entries; no row is an empty
// result, not a failure. A NULL found all the same fails with
// kTeskNullValue: the list is never cut short.
template <typename... Arguments>
TeskResult QueryRows(Database& database, size_t columns, Rows& rows,
                     const char* format, Arguments... arguments) {
  rows.clear();
  ValueRows values;
  TeskResult r = QueryValues(database, columns, values, format, arguments...);
  if (r != TESK_OK) return r;
  return TextsOf(values, rows);
}

// The one-line reason for a failed open or query.
std::string ReasonOf(TeskResult r);

// The reason when one of tesk's bounds stopped the file's queries (the
// connection's work or memory), else empty.
std::string BoundReason(const Database& database);

}  // namespace tesk_tool
