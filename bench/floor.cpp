// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The floors (see floor.h). Each function follows the library's algorithm
// step for step, since which statement comes next depends on what the
// previous one found, but it keeps nothing that the algorithm does not need:
// rows are read where they are, identifiers that a later step needs are kept
// in one reused buffer, and texts without arguments are not formatted.
#include "bench/floor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench/benchenv.h"
#include "commands/marker.h"
#include "teskdb/pcddatabase.h"
#include "teskdb/teskquery.h"

namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
constexpr int kConflict = 16;

const char kSelectDeclaring[] =
    "SELECT payloadID FROM vorn_payload_constraint WHERE payloadIDb = '%q' AND "
    "constraintType=%d";
const char kSelectDeclared[] =
    "SELECT payloadIDb FROM vorn_payload_constraint WHERE payloadID = '%q' AND "
    "constraintType=%d";
const char kCollectionsInState[] =
    "SELECT collectionID FROM vorn_collection_payload WHERE payloadID = '%q' "
    "AND installState = %d ORDER BY tsInstalled";
const char kCollectionsAny[] =
    "SELECT collectionID FROM vorn_collection_payload WHERE payloadID = '%q' "
    "ORDER BY tsInstalled";
const char kPayloadsInState[] =
    "SELECT payloadID FROM vorn_collection_payload WHERE collectionID = '%q' "
    "AND installState = %d ORDER BY tsInstalled";
const char kPayloadsAny[] =
    "SELECT payloadID FROM vorn_collection_payload WHERE collectionID = '%q'";
const char kSetState[] =
    "INSERT OR REPLACE INTO vorn_collection_payload (collectionID, payloadID, "
    "installState, tsInstalled) VALUES ('%q', '%q', %d, %ld)";
const char kInsertUpgrade[] =
    "INSERT OR REPLACE INTO upgraded_payloads (payloadIDOriginal, "
    "payloadIDUpgraded) VALUES ('%q', '%q')";
const char kDeletePayload[] = "DELETE FROM vorn_payload WHERE payloadID = '%q'";

long Now() { return static_cast<long>(std::time(nullptr)); }

// A statement text formatted with SQLite's printf, released at the end of the
// full expression that uses it.
class Sql {
 public:
  Sql(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    text = sqlite3_vmprintf(format, arguments);
    va_end(arguments);
  }
  ~Sql() { sqlite3_free(text); }
  Sql(const Sql&) = delete;
  Sql& operator=(const Sql&) = delete;
  operator const char*() const { return text; }

 private:
  char* text;
};

// Identifiers kept for a later step, in one buffer.
class IdList {
 public:
  void Clear() {
    pool.clear();
    starts.clear();
  }
  void Add(const char* text) {
    starts.push_back(pool.size());
    pool.append(text);
    pool.push_back('\0');
  }
  size_t Count() const { return starts.size(); }
  const char* At(size_t i) const { return pool.data() + starts[i]; }

 private:
  std::string pool;
  std::vector<size_t> starts;
};

// Compiles with the legacy interface, as the library does, runs to the end and
// finalizes; the finalization's code wins, as with the library.
int Exec(sqlite3* db, const char* sql) {
  if (sql == nullptr) return SQLITE_NOMEM;
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare(db, sql, static_cast<int>(std::strlen(sql)),
                           &statement, nullptr);
  if (rc != SQLITE_OK) return rc;
  do {
    rc = sqlite3_step(statement);
  } while (rc == SQLITE_ROW);
  int finalized = sqlite3_finalize(statement);
  if (finalized != SQLITE_OK) return finalized;
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// A changing statement: the deferred transaction opens before the first one.
int Change(sqlite3* db, const char* sql) {
  if (sqlite3_get_autocommit(db) != 0) {
    int rc = Exec(db, "BEGIN");
    if (rc != SQLITE_OK) return rc;
  }
  return Exec(db, sql);
}

// Runs a query, reading every column of every row; keeps them in *kept when
// it is given. Returns the number of rows, or -1 on failure.
int Query(sqlite3* db, const char* sql, IdList* kept) {
  if (kept != nullptr) kept->Clear();
  if (sql == nullptr) return -1;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare(db, sql, static_cast<int>(std::strlen(sql)), &statement,
                      nullptr) != SQLITE_OK) {
    return -1;
  }
  int rows = 0;
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    ++rows;
    int columns = sqlite3_column_count(statement);
    for (int i = 0; i < columns; ++i) {
      const unsigned char* text = sqlite3_column_text(statement, i);
      if (kept != nullptr && text != nullptr) {
        kept->Add(reinterpret_cast<const char*>(text));
      }
    }
  }
  int finalized = sqlite3_finalize(statement);
  return rc == SQLITE_DONE && finalized == SQLITE_OK ? rows : -1;
}

// Reads the first column of the first row as atoi does; false without a row.
bool QueryNumber(sqlite3* db, const char* sql, int* number) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare(db, sql, static_cast<int>(std::strlen(sql)), &statement,
                      nullptr) != SQLITE_OK) {
    return false;
  }
  bool found = sqlite3_step(statement) == SQLITE_ROW;
  if (found) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    *number =
        text != nullptr ? std::atoi(reinterpret_cast<const char*>(text)) : 0;
  }
  return sqlite3_finalize(statement) == SQLITE_OK && found;
}

int ApplySchemaVersion(sqlite3* db, int version) {
  Exec(db, "BEGIN");
  for (const char* const* statement = kTeskSchemaVersions[version - 1];
       *statement != nullptr; ++statement) {
    if (Exec(db, *statement) != SQLITE_OK) {
      Exec(db, "ROLLBACK");
      return SQLITE_ERROR;
    }
  }
  return Exec(db, "COMMIT");
}

// The folder's mode and those of the files in it.
void SetAccess(const char* folder) {
  ::chmod(folder, 0755);
  DIR* dir = ::opendir(folder);
  if (dir == nullptr) return;
  char child[4096];
  while (struct dirent* entry = ::readdir(dir)) {
    std::snprintf(child, sizeof child, "%s/%s", folder, entry->d_name);
    struct stat info;
    if (::lstat(child, &info) == 0 && S_ISREG(info.st_mode)) {
      ::chmod(child, 0644);
    }
  }
  ::closedir(dir);
}

// A folder's entries made durable, as the platform layer syncs a folder.
void SyncFolder(const char* folder) {
  int dirFd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  ::fsync(dirFd);
  ::close(dirFd);
}

// Whether the open connection changed the file since its last flush, as the
// library tracks it: set when opening creates the file or meets a journal,
// and by every commit (SQLite's commit hook); the floor runs one connection
// at a time.
bool gUnflushed = false;

int NoteCommit(void*) {
  gUnflushed = true;
  return 0;
}

// The flush after a commit, as the POSIX platform layer does it: an existing
// file is not opened (closing a descriptor would drop SQLite's locks on it);
// the folder entry that names it is synced.
void Flush(const char* path, const char* folder) {
  struct stat info;
  if (::stat(path, &info) == 0 && !S_ISDIR(info.st_mode)) {
    SyncFolder(folder);
    return;
  }
  int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
  SyncFolder(folder);
}

int AddCollection(sqlite3* db, const char* collectionID,
                  const char* collectionPayloadID) {
  long now = Now();
  int rc = Change(db, Sql("INSERT INTO vorn_collection (collectionID, "
                          "collectionPayloadID, tsInstalled, tsModified) "
                          "VALUES ('%q', '%q', %ld, %ld)",
                          collectionID, collectionPayloadID, now, now));
  if (rc != SQLITE_CONSTRAINT) return rc;
  return Change(db, Sql("UPDATE vorn_collection SET collectionPayloadID = "
                        "'%q', tsModified = %ld WHERE collectionID = '%q'",
                        collectionPayloadID, now, collectionID));
}

bool WriteExecute(sqlite3* db, const FloorWriteArguments& a) {
  int rows = FloorCollectionInfo(db, MarkerCollectionID);
  if (rows < 0) return false;
  if (rows == 0 && AddCollection(db, MarkerCollectionID,
                                 MarkerCollectionPayloadID) != SQLITE_OK) {
    return false;
  }

  // The membership's state by its key; installed already: nothing to do.
  int state = -1;
  if (QueryNumber(db,
                  Sql("SELECT CASE WHEN typeof(installState) = 'integer' AND "
                      "installState BETWEEN 0 AND 3 THEN installState ELSE -1 "
                      "END FROM vorn_collection_payload WHERE collectionID = "
                      "'%q' AND payloadID = '%q'",
                      MarkerCollectionID, a.payloadID),
                  &state) &&
      state == kTeskStateInstalled) {
    return false;
  }

  if (Change(db, Sql("INSERT OR REPLACE INTO vorn_payload (payloadID, "
                     "productFamily, productName, version, signature) VALUES "
                     "('%q', '%q', '%q', '%q', '%q')",
                     a.payloadID, a.productFamily, a.productName,
                     a.productVersion, a.productSignature)) != SQLITE_OK) {
    return false;
  }
  int rc = Change(db, Sql("INSERT INTO vorn_collection_payload (collectionID, "
                          "payloadID, installState, tsInstalled) VALUES ('%q', "
                          "'%q', %d, %ld)",
                          MarkerCollectionID, a.payloadID,
                          kTeskStateNotInstalled, Now()));
  if (rc != SQLITE_OK && rc != SQLITE_CONSTRAINT) return false;
  return FloorSetInstalled(db, MarkerCollectionID, a.payloadID) == SQLITE_OK;
}

int RemoveCollection(sqlite3* db, const char* collectionID) {
  IdList members;
  IdList collections;
  int count = Query(db, Sql(kPayloadsAny, collectionID), &members);
  if (count < 0) return SQLITE_ERROR;
  for (size_t i = 0; i < members.Count(); ++i) {
    const char* member = members.At(i);
    int in = Query(db, Sql(kCollectionsAny, member), &collections);
    if (in <= 0) return SQLITE_ERROR;
    if (in != 1) continue;
    int upgraded = Query(db,
                         Sql("SELECT payloadIDOriginal FROM upgraded_payloads "
                             "WHERE payloadIDUpgraded = '%q'",
                             member),
                         nullptr);
    if (upgraded < 0) return SQLITE_ERROR;
    if (upgraded > 0) continue;
    int rc = Change(db, Sql(kDeletePayload, member));
    if (rc != SQLITE_OK) return rc;
  }
  return Change(db, Sql("DELETE FROM vorn_collection WHERE collectionID = '%q'",
                        collectionID));
}

bool RemoveExecute(sqlite3* db, const char* payloadID) {
  IdList collections;
  int count =
      Query(db, Sql(kCollectionsInState, payloadID, kTeskStateInstalled),
            &collections);
  if (count != 1 || std::strcmp(collections.At(0), MarkerCollectionID) != 0) {
    return false;
  }
  if (Change(db, Sql(kSetState, MarkerCollectionID, payloadID,
                     kTeskStateNotInstalled, Now())) != SQLITE_OK) {
    return false;
  }

  // The upgrade rows are read once, before the first delete.
  IdList pairs;
  if (Query(db,
            "SELECT payloadIDOriginal,payloadIDUpgraded FROM upgraded_payloads",
            &pairs) < 0) {
    return false;
  }
  for (size_t i = 0; i + 1 < pairs.Count(); i += 2) {
    if (std::strcmp(pairs.At(i + 1), payloadID) != 0) continue;
    if (Change(db, Sql(kDeletePayload, pairs.At(i))) != SQLITE_OK) return false;
  }
  if (Change(db, Sql(kDeletePayload, payloadID)) != SQLITE_OK) return false;

  if (Query(db,
            Sql("SELECT 1 FROM vorn_collection_payload WHERE collectionID = "
                "'%q' LIMIT 1",
                MarkerCollectionID),
            nullptr) == 0) {
    RemoveCollection(db, MarkerCollectionID);
  }
  return true;
}

}  // namespace

sqlite3* FloorOpen() {
  const BenchPaths& paths = Paths();
  struct stat info;
  gUnflushed = false;
  if (::stat(paths.database.c_str(), &info) != 0) {
    gUnflushed = true;
    // As the platform layer makes a folder tree: each folder it creates is
    // synced, and then its parent, so that the new names are durable.
    if (::stat(paths.tamrik.c_str(), &info) != 0) {
      ::mkdir(paths.tamrik.c_str(), 0755);
      SyncFolder(paths.tamrik.c_str());
      SyncFolder(paths.common.c_str());
    }
    if (::stat(paths.teskFolder.c_str(), &info) != 0) {
      ::mkdir(paths.teskFolder.c_str(), 0755);
      SyncFolder(paths.teskFolder.c_str());
      SyncFolder(paths.tamrik.c_str());
    }
  }
  if (::stat((paths.database + "-journal").c_str(), &info) == 0) {
    gUnflushed = true;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(paths.database.c_str(), &db, kOpenFlags, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  // The library's defences and work bounds, which any program must set on a
  // file that may be hostile; one floor connection is open at a time.
  static PcdWorkClock clock;
  clock.Start(PcdDefaultWorkBounds());
  if (PcdApplyDefences(db, &clock) != TESK_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_commit_hook(db, NoteCommit, nullptr);

  int current = 0;
  int compatible = 0;
  if (QueryNumber(db, "SELECT value FROM pcd_meta WHERE key = 'schema_version'",
                  &current)) {
    QueryNumber(db,
                "SELECT value FROM pcd_meta WHERE key = "
                "'schema_compatibility_version'",
                &compatible);
  } else if (sqlite3_errcode(db) != SQLITE_OK) {
    // The read failed (a new file has no pcd_meta): the library asks
    // whether the table exists before it takes the file as new.
    int found = 0;
    QueryNumber(db,
                "SELECT name FROM sqlite_master WHERE type = 'table' "
                "AND name = 'pcd_meta'",
                &found);
  }
  for (int v = current + 1; v <= TeskTargetSchemaVersion(); ++v) {
    if (ApplySchemaVersion(db, v) != SQLITE_OK) break;
  }
  SetAccess(paths.teskFolder.c_str());
  return db;
}

int FloorCommit(sqlite3* db) {
  if (sqlite3_get_autocommit(db) == 0) {
    int rc = Exec(db, "COMMIT");
    if (rc != SQLITE_OK) return rc;
  }
  // Only what changed since the last flush is flushed.
  if (gUnflushed) {
    Flush(Paths().database.c_str(), Paths().teskFolder.c_str());
    gUnflushed = false;
  }
  return SQLITE_OK;
}

int FloorClose(sqlite3* db) {
  FloorCommit(db);
  return sqlite3_close(db);
}

namespace {

// A command's step: its immediate transaction, begun before the first
// lookup as the library's own is (through sqlite3_exec, not the legacy
// prepare); one that changed nothing is rolled back at once.
bool BeginStep(sqlite3* db) {
  return sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) ==
         SQLITE_OK;
}

void EndStep(sqlite3* db, bool changed) {
  if (changed) {
    FloorCommit(db);
  } else if (sqlite3_get_autocommit(db) == 0) {
    Exec(db, "ROLLBACK");
  }
}

}  // namespace

bool FloorWriteCycle(const FloorWriteArguments& arguments) {
  sqlite3* db = FloorOpen();
  if (db == nullptr) return false;
  bool changed = BeginStep(db) && WriteExecute(db, arguments);
  EndStep(db, changed);
  FloorClose(db);
  return changed;
}

bool FloorRemoveCycle(const char* payloadID) {
  sqlite3* db = FloorOpen();
  if (db == nullptr) return false;
  bool changed = BeginStep(db) && RemoveExecute(db, payloadID);
  EndStep(db, changed);
  FloorClose(db);
  return changed;
}

int FloorSetInstalled(sqlite3* db, const char* collectionID,
                      const char* payloadID) {
  IdList others;
  // Conflicts declared against the payload, then those that it declares.
  for (const char* query : {kSelectDeclaring, kSelectDeclared}) {
    if (Query(db, Sql(query, payloadID, kTeskConstraintConflict), &others) <
        0) {
      return SQLITE_ERROR;
    }
    for (size_t i = 0; i < others.Count(); ++i) {
      int installed = Query(
          db, Sql(kCollectionsInState, others.At(i), kTeskStateInstalled),
          nullptr);
      if (installed < 0) return SQLITE_ERROR;
      if (installed > 0) return kConflict;
    }
  }

  // Payloads that upgrade this one: the first installed one is recorded.
  if (Query(db, Sql(kSelectDeclaring, payloadID, kTeskConstraintUpgrade),
            &others) < 0) {
    return SQLITE_ERROR;
  }
  for (size_t i = 0; i < others.Count(); ++i) {
    int installed =
        Query(db, Sql(kCollectionsInState, others.At(i), kTeskStateInstalled),
              nullptr);
    if (installed < 0) return SQLITE_ERROR;
    if (installed == 0) continue;
    int rc = Change(db, Sql(kInsertUpgrade, payloadID, others.At(i)));
    if (rc != SQLITE_OK) return rc;
    break;
  }

  // Payloads that this one upgrades.
  if (Query(db, Sql(kSelectDeclared, payloadID, kTeskConstraintUpgrade),
            &others) < 0) {
    return SQLITE_ERROR;
  }
  for (size_t i = 0; i < others.Count(); ++i) {
    const char* original = others.At(i);
    int rc = Change(db, Sql("UPDATE upgraded_payloads SET payloadIDUpgraded = "
                            "'%q' WHERE payloadIDUpgraded = '%q'",
                            payloadID, original));
    if (rc != SQLITE_OK) return rc;
    int installed = Query(
        db, Sql(kCollectionsInState, original, kTeskStateInstalled), nullptr);
    if (installed < 0) return SQLITE_ERROR;
    if (installed == 0) continue;
    rc = Change(db, Sql(kInsertUpgrade, original, payloadID));
    if (rc != SQLITE_OK) return rc;
    rc = Change(
        db, Sql("DELETE FROM payload_data WHERE payloadID = '%q'", original));
    if (rc != SQLITE_OK) return rc;
  }

  return Change(
      db, Sql(kSetState, collectionID, payloadID, kTeskStateInstalled, Now()));
}

int FloorCollectionInfo(sqlite3* db, const char* collectionID) {
  char* sql = sqlite3_mprintf(
      "SELECT collectionID, collectionPayloadID, tsInstalled, tsModified FROM "
      "vorn_collection WHERE collectionID = '%q'",
      collectionID);
  if (sql == nullptr) return -1;
  char** table = nullptr;
  int rows = 0;
  int columns = 0;
  int rc = sqlite3_get_table(db, sql, &table, &rows, &columns, nullptr);
  sqlite3_free(sql);
  if (rc == SQLITE_OK && rows > 0 && columns == 4) {
    // The row follows the column names; the numbers are read as they are used.
    volatile int times = std::atoi(table[6] != nullptr ? table[6] : "0") +
                         std::atoi(table[7] != nullptr ? table[7] : "0");
    (void)times;
  }
  sqlite3_free_table(table);
  return rc == SQLITE_OK ? rows : -1;
}

int FloorPayloadsInCollection(sqlite3* db, int installState,
                              const char* collectionID) {
  return Query(db, Sql(kPayloadsInState, collectionID, installState), nullptr);
}
