// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Finding and opening tesk.db read-only for tesk.
#include "tools/tesk/database.h"


#include <cstdarg>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "tools/tesk/integrity.h"
#include "tools/tesk/subcommand.h"
#include "tools/tesk/system.h"
#include "tools/tesk/table.h"
#include "tools/tesk/tesk.h"

namespace tesk_tool {

namespace {

TeskToolBounds toolBounds;

// The first bytes of every SQLite file, and the header's read and write
// versions: 2 in either means WAL mode.
const char kSqliteMagic[] = "SQLite format 3";
constexpr size_t kHeaderSize = 100;

bool IsWalHeader(const std::string& start) {
  return start.size() >= 20 &&
         std::memcmp(start.data(), kSqliteMagic, sizeof(kSqliteMagic)) == 0 &&
         (start[18] == 2 || start[19] == 2);
}

// A bound in whole units (30 s, 64 MiB) where it is one, else in the small
// unit.
std::string BoundAmount(int64_t value, int64_t unit, const char* small,
                        const char* large) {
  if (value % unit == 0) return std::to_string(value / unit) + " " + large;
  return std::to_string(value) + " " + small;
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

TeskToolBounds TeskToolGetBounds() { return toolBounds; }

void TeskToolSetBounds(const TeskToolBounds& bounds) { toolBounds = bounds; }

std::string BoundReason(const Database& database) {
  const TeskToolBounds bounds = TeskToolGetBounds();
  switch (TeskReaderBoundReached(database.connection.get())) {
    case TeskReaderBound::kTime:
      return "its queries worked past tesk's bound of " +
             BoundAmount(bounds.workMs, 1000, "ms", "s") +
             " (a view or trigger of the file that does not end); tesk "
             "stopped";
    case TeskReaderBound::kMemory:
      return "its queries needed more than tesk's bound of " +
             BoundAmount(bounds.memoryBytes, 1024 * 1024, "bytes", "MiB") +
             " of memory (a view of the file without end); tesk stopped";
    case TeskReaderBound::kNone:
      break;
  }
  return std::string();
}

bool LocateDatabase(bool hasDatabasePath, const std::string& databasePath,
                    Database& database, std::string& reason) {
  if (hasDatabasePath) {
    database.path = databasePath;
    database.followLink = true;
    if (TeskSplitDatabasePath(database.path, database.folder,
                              database.fileName)) {
      return true;
    }
    reason = "not a path to a file";
    return false;
  }
  if (!TeskGetDatabasePath(database.path, &database.folder)) {
    database.path.clear();
    reason = "cannot form the path of the machine's tesk.db";
    return false;
  }
  database.fileName = kTeskDatabaseFileName;
  return true;
}

namespace {

// Looks at the path before SQLite sees it: true when the file may be opened,
// with what stands there in look; otherwise outcome holds the stage (missing
// or unopened) and the reason.
bool CheckBeforeOpen(Database& database, PathLook& look, OpenOutcome& outcome) {
  look = LookAtPath(database.path, database.followLink, kHeaderSize);
  outcome.stage = look.kind == PathKind::kMissing ||
                          look.kind == PathKind::kFolder
                      ? OpenStage::kMissing
                      : OpenStage::kUnopened;
  outcome.reason = RefusalOf(look, database);
  if (!outcome.reason.empty() || outcome.stage == OpenStage::kMissing) {
    return false;
  }
  if (!look.target.empty() &&
      !TeskSplitDatabasePath(look.target, database.folder, database.fileName)) {
    outcome.reason = "a link to a path that is too long";
    return false;
  }
  return true;
}

// Opens the file and looks for pcd_meta: true when it is there; otherwise
// outcome holds the stage (unopened or foreign) and the reason. look is what
// CheckBeforeOpen found at the path.
bool OpenAndFindMeta(Database& database, const PathLook& look,
                     OpenOutcome& outcome) {
  // The reader checks the folder and the side files before SQLite opens
  // them: SQLite follows a link there, and the files must be ones that
  // reading cannot harm.
  TeskReader* reader = nullptr;
  TeskFileProblem problem = TeskFileProblem::kNone;
  std::string problemFile;
  const TeskToolBounds tool = TeskToolGetBounds();
  TeskReaderBounds bounds;
  bounds.workMs = tool.workMs;
  bounds.rowBytes = tool.memoryBytes;
  bounds.heapBytes = tool.memoryBytes;
  TeskResult r = TeskOpenReader(database.folder, database.fileName, &reader,
                                &problem, &problemFile, &bounds);
  database.connection.reset(reader);
  if (r != TESK_OK) {
    outcome.reason = problem != TeskFileProblem::kNone
                         ? ProblemReason(problem, problemFile)
                         : ReasonOf(r);
    return false;
  }
  // SQLite reads nothing before the first query. Reading a WAL-mode file
  // takes its shared-memory index, tesk.db-shm, which SQLite creates when it
  // is missing (and a -wal beside it); only a URI parameter could avoid
  // that, and paths are never read as URIs.
  if (IsWalHeader(look.start)) {
    outcome.reason =
        "in WAL mode (set by another program); reading it would create " +
        database.fileName + "-shm, so tesk leaves it unread";
    return false;
  }
  // A -wal beside the file is read whatever the header says: SQLite takes
  // the file as one in WAL mode (creating -shm), and deletes the -wal of an
  // empty file, a read-only connection included.
  std::string wal;
  if (JoinPath(database.folder, database.fileName + "-wal", wal) &&
      PathExists(wal)) {
    outcome.reason = database.fileName +
                     "-wal stands beside it (left by another program); "
                     "reading it would create or delete files, so tesk "
                     "leaves it unread";
    return false;
  }
  // The first read of the file tells whether it is SQLite at all.
  r = TeskFindMetaTable(database.connection.get());
  if (r != TESK_OK && r != TESK_NOT_FOUND) {
    outcome.reason = QueryFailureReason(database, r);
    // A journal left by a write that never ended must be rolled back before
    // anyone reads the file, and a read-only connection cannot do that.
    std::string file;
    if (r == TESK_ACCESS_DENIED &&
        JoinPath(database.folder, database.fileName + "-journal", file) &&
        IsExistingFile(file)) {
      outcome.reason = "an interrupted write left " + database.fileName +
                       "-journal; the next session that writes rolls it back";
    }
    return false;
  }
  outcome.stage = OpenStage::kForeign;
  if (r == TESK_NOT_FOUND) {
    outcome.reason = "not an installer database (no pcd_meta table)";
    return false;
  }
  return true;
}

// Reads the two schema versions and sets the stage they allow (foreign, too
// new or usable), with the reason for any but usable.
void ReadVersions(Database& database, OpenOutcome& outcome) {
  TeskSchemaVersions versions;
  TeskResult r = TeskReadSchemaVersions(database.connection.get(), versions);
  database.hasSchemaVersion = versions.hasSchemaVersion;
  database.schemaVersion = versions.schemaVersion;
  database.hasCompatibilityVersion = versions.hasCompatibilityVersion;
  database.compatibilityVersion = versions.compatibilityVersion;
  if (r != TESK_OK) {
    // TESK_CONSTRAINT: a NULL value, which the schema allows none of.
    outcome.reason = QueryFailureReason(
        database, r == TESK_CONSTRAINT ? kTeskNullValue : r);
    return;
  }
  if (!database.hasSchemaVersion || !database.hasCompatibilityVersion) {
    outcome.reason = database.hasSchemaVersion
                         ? "no schema_compatibility_version in pcd_meta"
                         : "no schema_version in pcd_meta";
    return;
  }
  if (!TeskReadsCompatibilityVersion(database.compatibilityVersion)) {
    outcome.stage = OpenStage::kTooNew;
    outcome.reason = "schema_compatibility_version " +
                     std::to_string(database.compatibilityVersion) +
                     " needs a newer library (this one reads up to " +
                     std::to_string(TeskTargetSchemaVersion()) + ")";
    return;
  }
  outcome.stage = OpenStage::kUsable;
}

}  // namespace

OpenOutcome OpenDatabase(Database& database) {
  OpenOutcome outcome;
  PathLook look;
  if (CheckBeforeOpen(database, look, outcome) &&
      OpenAndFindMeta(database, look, outcome)) {
    ReadVersions(database, outcome);
  }
  return outcome;
}

TeskResult QueryValues(Database& database, size_t columns, ValueRows& rows,
                       const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  TeskResult r = TeskReadRows(database.connection.get(), columns, rows,
                              database.nullColumn, format, arguments);
  va_end(arguments);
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

Report Failed(const std::string& reason) {
  Report report;
  report.status = kTeskToolFailed;
  report.failure = reason;
  return report;
}

Report QueryFailed(const Database& database, TeskResult r) {
  std::string reason = QueryFailureReason(database, r);
  if (r == kTeskNullValue && !database.nullColumn.empty()) {
    reason += " (" + database.nullColumn + " is NULL)";
  }
  return Failed(reason);
}

Report NotRecorded(const std::string& what) {
  Report report;
  report.status = kTeskToolNotRecorded;
  report.failure = what;
  return report;
}

}  // namespace tesk_tool
