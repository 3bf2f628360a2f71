// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// What the fuzz targets share: a private database location for the process,
// a logger that keeps every line the plug-in logs, the factory call, and
// checks of tesk.db read directly with SQLite. A broken invariant aborts, which
// the fuzzer reports as a crash with the input that caused it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/formattinglogappender.h"

// One call of the logger.
struct FuzzLogLine {
  int level;
  std::string code;  // empty for Log and LogText
  std::string message;
};

// Keeps every logged line, formatted, in order.
class FuzzLogAppender : public FormattingLogAppender {
 public:
  bool Contains(const std::string& message) const;

  std::vector<FuzzLogLine> lines;

 protected:
  void Write(LogKind kind, int level, const char* code, const char* format,
             const std::string& message) override;
};

// Prints the message with the log so far and aborts.
[[noreturn]] void FuzzFail(const FuzzLogAppender* log, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

#define FUZZ_CHECK(log, condition, ...)           \
  do {                                            \
    if (!(condition)) FuzzFail(log, __VA_ARGS__); \
  } while (0)

// The first call points CommonProgramFiles at a fresh temporary folder (under
// $TMPDIR, else /dev/shm, else /tmp), removed again when the process exits.
// Returns the folder that holds tesk.db, and its path.
const std::string& FuzzDatabaseFolder();
const std::string& FuzzDatabasePath();

// Removes tesk.db with its journal, WAL and shared-memory files.
void FuzzRemoveDatabase();

// Replaces tesk.db by the bytes (creating the folder as needed).
void FuzzWriteDatabase(const uint8_t* data, size_t size);

// The files that an input puts in the database folder: tesk.db and, after
// kFuzzSideMark and one byte naming it, a side file that SQLite reads as
// part of the database ('j': a hot journal, tesk.db-journal; 'w': a WAL,
// tesk.db-wal; any other byte: none).
struct FuzzFiles {
  std::string database;
  char sideKind = 0;
  std::string side;
};

extern const char kFuzzSideMark[];  // "\nTESK-SIDE\n"
// Starts the file part of the command-line targets' inputs.
extern const char kFuzzFileMark[];  // "\nTESK-FILE\n"

// Splits the bytes at the first kFuzzSideMark: the database before it, the
// kind byte and the side file after it.
FuzzFiles FuzzSplitFiles(const uint8_t* data, size_t size);

// The bytes that FuzzSplitFiles splits into files (the seeds' layout).
std::string FuzzJoinFiles(const FuzzFiles& files);

// Replaces tesk.db and its side files by files (no tesk.db at all for a
// missing database when absent is set).
void FuzzWriteFiles(const FuzzFiles& files, bool absent = false);

// Every file in the database folder with its bytes, "name\0bytes\0" in
// order of name: what a read-only tool must leave as it was.
std::string FuzzFolderSnapshot();

// Splits text at each NUL into the arguments of a command line.
std::vector<std::string> FuzzSplitArguments(const std::string& text);

// The command-line targets' input: NUL-separated arguments, then after
// kFuzzFileMark the files as FuzzSplitFiles reads them. Without the mark
// the database is FuzzPopulatedDatabase(); with it and no bytes before any
// side file, there is no tesk.db.
struct FuzzCommandLine {
  std::vector<std::string> arguments;
  bool hasFile = false;
  FuzzFiles files;
};

FuzzCommandLine FuzzSplitCommandLine(const uint8_t* data, size_t size);

// Puts the command line's files into the database folder.
void FuzzWriteCommandLineFiles(const FuzzCommandLine& line);

// Reads a whole file; empty when it cannot be read.
std::string FuzzReadFile(const std::string& path);

// Makes the folder, the fresh database and the reference schema, once per
// process; every target calls it before it touches tesk.db.
void FuzzSetUp();

// For the targets that read hostile files: bounds on a file's own SQL far
// below the library's defaults, so that a planted endless trigger or view
// costs an input a fraction of a second instead of the default bound.
void FuzzShortenSqlBounds();

// The bytes of a database freshly created by a session (this creates tesk.db
// on its first call).
const std::string& FuzzPristineDatabase();

// The bytes of a database holding two collections, the marker one among
// them, installed and state-0 payloads, an upgrade and a conflict (made
// through the library on the first call, which replaces tesk.db).
const std::string& FuzzPopulatedDatabase();

// The payloads and collections that FuzzPopulatedDatabase records.
extern const char kFuzzPayload[];       // installed in the marker collection
extern const char kFuzzOtherPayload[];  // in the second collection
extern const char kFuzzCollection[];    // the second collection

// The tables and triggers (type, name and SQL) that a freshly created tesk.db
// holds; the first call checks that there are 8 tables and 13 triggers.
const std::vector<std::string>& FuzzReferenceSchema();

// Checks that tesk.db holds exactly the reference tables and triggers, the two
// schema-version rows, install states 0 and 2 only, and no membership without
// its payload row or collection row. Aborts otherwise.
void FuzzCheckDatabase(const FuzzLogAppender* log);

// The install state of the payload in the collection: -1 when it is no member,
// -2 when the database cannot be read.
int FuzzInstallState(const char* collectionID, const char* payloadID);

// Runs the query, with up to one text argument bound to ?1, on tesk.db and
// stores every column of every row in *rows ("<null>" for NULL). False when
// the database or the query fails.
bool FuzzQuery(const char* sql, const char* argument,
               std::vector<std::string>* rows);

// Whether a payload or collection row with the ID exists (-2: unreadable).
int FuzzPayloadExists(const char* payloadID);
int FuzzCollectionExists(const char* collectionID);

// The payload row's description: productFamily, productName, version and
// signature; empty when there is no such row.
std::vector<std::string> FuzzPayloadRow(const char* payloadID);

// How the engine ends a command after Execute.
enum class FuzzEnding { kCommit, kRollback, kDestroyOnly };

// Builds command index with the arguments through GetCommandObject, checks
// that the factory appended exactly one command and returned 0, runs Execute,
// then the ending, then destroys it. Returns the factory's result.
int FuzzRunCommand(unsigned int index, const std::vector<QEXString>& arguments,
                   FuzzEnding ending, FuzzLogAppender& log);
