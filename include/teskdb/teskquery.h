// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Where the machine's tesk.db is, and a read-only look into an installer
// database file: the library's interface for the inspection tool. A reader
// opens a file as it stands: it creates no folder, reads or applies no
// schema version and sets no access rights.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "teskdb/teskdb.h"
#include "teskdb/teskresult.h"

// The name of the machine's database file in its folder.
extern const char kTeskDatabaseFileName[];

// Stores the folder in which sessions open the machine's database in folder
// and returns true. Returns false, leaving folder alone, when the common
// folder cannot be found or the path does not fit.
bool TeskGetDatabaseFolder(std::string& folder);

// Stores the path of the machine's database in path, and its folder in
// *folder when folder is given, and returns true. Returns false, leaving
// both alone, when either cannot be formed.
bool TeskGetDatabasePath(std::string& path, std::string* folder = nullptr);

// The files that SQLite may open for the database fileName: the file itself,
// then its journal, WAL and shared-memory files.
std::vector<std::string> TeskDatabaseFileNames(const std::string& fileName);

// The schema version to which this library brings a database.
int TeskTargetSchemaVersion();

// The names of the indexes that the schema versions up to version create,
// in the order they create them; read from their statements, which stay
// their one source.
std::vector<std::string> TeskSchemaIndexNames(int version);

// A table, index, trigger or view that a schema version creates: its type
// as sqlite_master names it, its name, the table it belongs to (itself for a
// table), the text that SQLite records for it (the statement without its
// closing semicolon) and the version that creates it.
struct TeskSchemaObject {
  std::string type;
  std::string name;
  std::string table;
  std::string sql;
  int version = 0;
};

// The objects that the schema versions up to version create, in order; read
// from their statements, which stay their one source.
std::vector<TeskSchemaObject> TeskSchemaObjects(int version);

// An installer database file open read-only; opaque.
struct TeskReader;

// Looks pcd_meta up in the file's schema, as sessions do: TESK_OK when the
// table is there, TESK_NOT_FOUND when it is not, else the failure of the
// read.
TeskResult TeskFindMetaTable(TeskReader* reader);

// The two schema versions that a file's pcd_meta records, each with whether
// its row is there.
struct TeskSchemaVersions {
  bool hasSchemaVersion = false;
  int schemaVersion = 0;
  bool hasCompatibilityVersion = false;
  int compatibilityVersion = 0;
};

// Reads them through the reader as sessions read them; a missing row is no
// failure. A NULL value fails with TESK_CONSTRAINT: the schema allows none.
TeskResult TeskReadSchemaVersions(TeskReader* reader,
                                  TeskSchemaVersions& versions);

// True when this library reads and writes a file of that compatibility
// version (a session refuses any other with TESK_SCHEMA_TOO_NEW).
bool TeskReadsCompatibilityVersion(int compatibilityVersion);

// What a reader may spend, for a tool that reads a file it does not trust;
// 0 leaves each at the library's default.
struct TeskReaderBounds {
  // Milliseconds of work over the reader's life, from its open; lock waits
  // do not count. Default: none, but each statement's ten seconds, as for a
  // session's statements.
  int64_t workMs = 0;
  // The bytes of the rows that its queries return, all told. Default: 64 MiB.
  int64_t rowBytes = 0;
  // SQLite's heap in the whole process while the reader is open (restored at
  // its close; at most one bounded reader at a time). Default: none.
  int64_t heapBytes = 0;
};

// Opens fileName in folder read-only, after the checks that sessions make
// before their first open (which change nothing here); a missing file or
// folder fails and nothing is created. Stores the reader in *reader and
// returns TESK_OK, or stores nullptr and returns the failure. When the
// checks refused the files, *problem and *problemFile (empty for the folder)
// say why; each is set when given, and cleared on any other outcome. bounds,
// when given, bound what the reader may spend.
TeskResult TeskOpenReader(const std::string& folder,
                          const std::string& fileName, TeskReader** reader,
                          TeskFileProblem* problem = nullptr,
                          std::string* problemFile = nullptr,
                          const TeskReaderBounds* bounds = nullptr);

// Closes the file and frees the reader; null is ignored.
void TeskCloseReader(TeskReader* reader);

struct TeskReaderCloser {
  void operator()(TeskReader* reader) const { TeskCloseReader(reader); }
};
typedef std::unique_ptr<TeskReader, TeskReaderCloser> TeskReaderHandle;

// One value of a row: its text, or SQL NULL.
struct TeskValue {
  bool isNull = false;
  std::string text;
};
typedef std::vector<std::vector<TeskValue>> TeskValueRows;

// Runs a query of exactly columns columns, formatted as sqlite3_vmprintf
// does ("%q", "%d"), and stores its rows in rows; no row is an empty result,
// not a failure, and so is a text without SQL. A query of another column
// count fails with TESK_INVALID_ARGUMENT. Stores the name of the first
// NULL's column in nullColumn (empty without a NULL). On failure rows is
// empty.
TeskResult TeskReadRows(TeskReader* reader, size_t columns,
                        TeskValueRows& rows, std::string& nullColumn,
                        const char* format, va_list arguments);

// Stores the lines of SQLite's integrity check in lines. The rows read
// before a failure stay: they are the report.
TeskResult TeskReadIntegrityCheck(TeskReader* reader,
                                  std::vector<std::string>& lines);

// Which of the reader's bounds stopped a query: its work (a statement or the
// reader past its time), its rows or SQLite's heap (a query that ran out of
// memory while the reader bounds the heap), or none.
enum class TeskReaderBound { kNone, kTime, kMemory };
TeskReaderBound TeskReaderBoundReached(const TeskReader* reader);

// True when the last failure on the reader's connection was a damaged file
// (the result codes do not tell it from other failures).
bool TeskReaderFoundDamage(const TeskReader* reader);
