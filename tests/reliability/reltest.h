// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Helpers of the reliability tests: a logger that records every call, the
// engine cycle through the real factory, and direct SQLite views of tesk.db
// that do not go through the library (integrity check, whole-file snapshots).
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/formattinglogappender.h"

namespace reliability {

// One call of the logger: the format as the command passed it and the line as
// an engine would print it.
struct LoggedLine {
  int level;
  std::string code;     // empty for Log and LogText
  std::string format;   // the format, or the text of LogText
  std::string message;  // the formatted line
};

// Records each call with its format. A format that holds "%n" is not formatted
// (an engine that did would write through an argument); its message says so
// instead.
class FormatLogger : public FormattingLogAppender {
 public:
  std::vector<LoggedLine> lines;

 protected:
  void Write(LogKind kind, int level, const char* code, const char* format,
             const std::string& message) override;
  std::string Format(const char* format, va_list arguments) override;
};

// The engine's string from UTF-16 code units, and from ASCII text.
QEXString EngineString(const std::u16string& text);
QEXString EngineString(const std::string& ascii);

// What the engine does after Execute.
enum class Then { kCommit, kRollback, kNothing };

// Builds command index through GetCommandObject and, when that gives 0, runs
// Execute, then Commit or Rollback, then destroys it. Returns the factory's
// result.
int RunCommand(unsigned int index, const std::vector<QEXString>& arguments,
               LogAppender& logger, Then then = Then::kCommit);

// The write command (index 0) and the remove command (index 1) for ASCII
// texts.
int RunWrite(LogAppender& logger, const std::string& payloadID,
             Then then = Then::kCommit);
int RunRemove(LogAppender& logger, const std::string& payloadID,
              Then then = Then::kCommit);

// Rows that a test's commands must leave alone (gtest assertions report a
// failed setup): "neighbour" installed in the marker collection, and in a
// collection "other" the installed payload "victim" with a conflict, an
// upgrade constraint, a payload_data row and an upgrade row, and the
// collection's collection_data row.
void MakeNeighbourRows(const std::string& path);

// Turns the current file back into the schema of an older version: version 2
// (without version 3's indexes) and version 1 (also without version 2's
// triggers), with schema_version set to match.
void MakeVersion2(const std::string& path);
void MakeVersion1(const std::string& path);

// The lines that carry a failure code ("DB006", "DB007").
std::vector<LoggedLine> FailureLines(const std::vector<LoggedLine>& lines);

// A row of a raw query: every column as its exact bytes; SQL NULL as
// kNullCell (a byte that valid UTF-8 never holds).
typedef std::vector<std::string> Row;
extern const char kNullCell[];

// Runs the query on the file through a read-only connection of its own;
// false when the file cannot be opened or the query fails.
bool RawRows(const std::string& path, const std::string& sql,
             std::vector<Row>& rows);

// Runs the statements on the file through a read-write connection of its own
// (that creates nothing); returns SQLite's result code.
int RawExec(const std::string& path, const std::string& sql);

// "PRAGMA integrity_check" by a connection of its own, rows joined by
// newlines: "ok" for a sound file.
std::string IntegrityCheck(const std::string& path);

// Every row of every table of the schema, each led by its table's name: two
// equal snapshots mean byte-for-byte equal contents.
typedef std::multiset<Row> Snapshot;
Snapshot TakeSnapshot(const std::string& path);

// The rows of after that are not in before.
std::vector<Row> AddedRows(const Snapshot& before, const Snapshot& after);

// How a payload stands in tesk.db: its vorn_payload row and its membership
// in the marker collection.
enum class PayloadState {
  kAbsent,     // neither
  kInstalled,  // both, with install state 2
  kPartial,    // anything else
};
PayloadState GetPayloadState(const std::string& path,
                             const std::string& payloadID);
const char* PayloadStateName(PayloadState state);

// The state of every payload that has a vorn_payload row or a membership in
// the marker collection; a payload that is not listed is absent. False when
// the file cannot be read.
bool GetPayloadStates(const std::string& path,
                      std::map<std::string, PayloadState>& states);

// What the worker printed for one operation.
struct CommandTrace {
  std::string kind;      // "write" or "remove"
  std::string id;        // the TamrikCode
  std::string lastStep;  // the last step begun: construct ... done
  std::vector<LoggedLine> lines;
  long order = 0;        // "=order N" (--order), else 0
  long before = 0;       // "=before N" (--order), else 0
  double seconds = -1;   // "=seconds S": construct to done, else -1
  int worker = -1;       // which worker ran it, where a test says
};

// Splits a worker's output into its operations, in order.
std::vector<CommandTrace> ParseWorkerOutput(const std::string& output);

}  // namespace reliability
