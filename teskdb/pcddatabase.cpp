// The connection to tesk.db: finding or creating its folder, opening it,
// bringing its schema to the target version, running statements with the
// implicit transaction, and the string arena.
#include "teskdb/pcddatabase.h"

#include <sqlite3.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace {

// How often PcdQueryList steps a statement again after SQLITE_ERROR.
constexpr int kQueryRetries = 3;

const char* const kEmptyList[] = {nullptr};
const char kEmptyString[] = "";

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Releases a statement when the helper that made it returns.
struct Statement {
  sqlite3_stmt* handle = nullptr;
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(handle); }
  // Finalizes now and returns the translated result (0 for no error).
  TeskResult Finalize() {
    finalCode = sqlite3_finalize(handle);
    handle = nullptr;
    return TeskResultFromSqlite(finalCode);
  }
  // A statement that ran into a schema that another connection had changed
  // since this one read it. SQLite reads the schema again for the next
  // statement; a statement of the legacy interface is not recompiled, so
  // the helpers prepare it once more.
  bool SchemaChanged() const { return finalCode == SQLITE_SCHEMA; }
  int finalCode = SQLITE_OK;
};

// How often a helper prepares its statement again after SQLITE_SCHEMA. The
// schema changes only when a file is created or upgraded, at most once per
// version.
constexpr int kSchemaRetries = 4;

// Copies text, with its terminating zero, into a new arena block.
char* CopyToArena(PcdDatabase* database, const char* text) {
  size_t size = std::strlen(text) + 1;
  char* block = static_cast<char*>(database->AllocString(size));
  if (block != nullptr) std::memcpy(block, text, size);
  return block;
}

TeskResult VPrepare(PcdDatabase* database, Statement& statement,
                    const char* format, va_list arguments) {
  return database->Prepare(&statement.handle, format, arguments);
}

}  // namespace

int PcdTargetSchemaVersion(const PcdStatementList* schemaVersions) {
  int versions = 0;
  while (schemaVersions != nullptr && schemaVersions[versions] != nullptr) {
    ++versions;
  }
  return versions;
}

int PcdReadInt(const char* text) {
  if (text == nullptr) return 0;
  // Leading blanks, an optional sign, then decimal digits up to the first
  // other character, as atoi reads them; a value beyond the range of int is
  // clamped to its end instead of overflowing.
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value >= limit) {
      value = limit;
      break;
    }
  }
  return static_cast<int>(negative ? -value : value);
}

PcdDatabase::PcdDatabase(const std::string& folderIn,
                         const std::string& fileNameIn,
                         const PcdStatementList* schemaVersionsIn,
                         bool writableByEveryone, bool skipFolderAccess,
                         bool checkSchemaIn, int openFlags)
    : openStatus(TESK_FAILED),
      connection(nullptr),
      folder(folderIn),
      fileName(fileNameIn),
      schemaVersions(schemaVersionsIn),
      checkSchema(checkSchemaIn),
      takeOwnership(!skipFolderAccess) {
  // Nothing may leave the constructor once the file is open: an allocation
  // that fails (forming a path, converting it for the system) closes the
  // connection and leaves TESK_NO_MEMORY as the outcome.
  try {
    openStatus = Open(openFlags);
    // Access rights are set only once the file is open and its schema
    // current.
    if (openStatus == TESK_OK && !skipFolderAccess) {
      SetFolderAccess(folder, writableByEveryone);
    }
  } catch (...) {
    if (connection != nullptr) sqlite3_close(connection);
    connection = nullptr;
    openStatus = TESK_NO_MEMORY;
  }
}

PcdDatabase::~PcdDatabase() {
  Close();
  for (void* block : strings) std::free(block);
}

TeskResult PcdDatabase::Open(int openFlags) {
  std::string path;
  if (!JoinPath(folder, fileName, path)) return TESK_INVALID_ARGUMENT;

  // A FIFO, a socket or a device in the file's place is refused before SQLite
  // opens it: a read-only open of a FIFO waits for a writer for ever, and a
  // device is no place for the machine's records.
  if (IsSpecialFile(path)) return TESK_FAILED;
  if (!IsExistingFile(path)) {
    // Something that is not a file has the name. Asked as "is it a folder"
    // rather than "does it exist": a file that another installer creates
    // between the two questions is simply opened below.
    if (IsDirectory(path)) return TESK_FAILED;
    TeskResult r = CreateFolderTree(folder);
    if (r != TESK_OK) return r;
  }

  // Before SQLite opens anything: the folder made ours (for a connection
  // that sets access rights) and every file that SQLite may open in it
  // checked. SQLite follows a link or second name at a side file, and as
  // root gives a journal to the owner of tesk.db: either would change a file
  // outside the folder.
  TeskFileProblem problem = TeskFileProblem::kNone;
  std::string problemFile;
  TeskResult prepared = PrepareDatabaseFiles(
      folder,
      {fileName, fileName + "-journal", fileName + "-wal", fileName + "-shm"},
      takeOwnership, &problem, &problemFile);
  if (prepared != TESK_OK) return prepared;

  // SQLite gets a full path, which it never reads as a URI (a relative
  // folder "file:x" would otherwise name another file than the one checked
  // above), and SQLITE_OPEN_URI is never passed on. SQLITE_OPEN_NOFOLLOW
  // refuses a tesk.db that is a symbolic link: it may point at another
  // program's file, or nowhere, where SQLite would create one.
  std::string openPath;
  if (!GetDatabaseOpenPath(folder, fileName, openPath)) {
    return TeskResultFromSqlite(SQLITE_CANTOPEN);
  }
  int flags = (openFlags & ~SQLITE_OPEN_URI) | SQLITE_OPEN_NOFOLLOW;
  int rc = sqlite3_open_v2(openPath.c_str(), &connection, flags, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close(connection);
    connection = nullptr;
    return TeskResultFromSqlite(rc);
  }
  sqlite3_busy_timeout(connection, 2000);
  openStatus = TESK_OK;

  if (!checkSchema) return TESK_OK;

  int current = 0;
  int compatible = 0;
  const char* value = nullptr;
  TeskResult r = PcdQueryValue(
      this, &value, "SELECT value FROM pcd_meta WHERE key = 'schema_version'");
  // Only a file without pcd_meta is a new one (version 0); its read fails
  // with TESK_DB_ERROR ("no such table"). Any other failed read (a lock held
  // past the timeout, an I/O error, a damaged file) would skip the
  // compatibility check, so the open fails with it.
  if (r != TESK_OK && r != TESK_NOT_FOUND) {
    TeskResult table = r == TESK_DB_ERROR ? FindMetaTable() : r;
    if (table == TESK_OK) {
      // The table exists: another opener may have just given the new file
      // its schema. Asked once more, the answer holds.
      r = PcdQueryValue(this, &value,
                        "SELECT value FROM pcd_meta WHERE key = "
                        "'schema_version'");
    }
    if (table != TESK_NOT_FOUND && r != TESK_OK && r != TESK_NOT_FOUND) {
      Close();
      return r;
    }
  }
  if (r == TESK_OK) {
    current = PcdReadInt(value);
    r = PcdQueryValue(this, &value,
                      "SELECT value FROM pcd_meta WHERE key = "
                      "'schema_compatibility_version'");
    if (r == TESK_OK) {
      compatible = PcdReadInt(value);
    } else if (r != TESK_NOT_FOUND) {
      // Busy, an I/O error, a damaged file: the compatibility is unknown.
      Close();
      return r;
    }
  }

  const int target = PcdTargetSchemaVersion(schemaVersions);
  if (compatible > target) {
    Close();
    return TESK_SCHEMA_TOO_NEW;
  }

  // A version above the target is treated as current (nothing to apply).
  int first = current >= target ? target + 1 : current + 1;
  if (first > target) {
    if (r != TESK_OK) {
      Close();
      return r;
    }
    return TESK_OK;
  }

  for (int v = first; v <= target; ++v) {
    bool commitFailed = false;
    r = ApplyVersion(v, commitFailed);
    if (r == TESK_OK) continue;
    // Another installer opening the new file at the same time may have
    // applied this version between ours: then the file is where it should
    // be, and the version failed only because it was there already.
    if (SchemaVersionApplied(v)) continue;
    // A statement of the first pending version that fails leaves the file
    // at the version it had, and the connection usable at that version. A
    // COMMIT that failed (a lock held past the timeout) fails the open.
    if (v == first && !commitFailed) break;
    Close();
    return r;
  }
  // No session starts inside a transaction left over from opening.
  if (sqlite3_get_autocommit(connection) == 0) {
    PcdExec(this, "ROLLBACK");
    if (sqlite3_get_autocommit(connection) == 0) {
      Close();
      return TESK_FAILED;
    }
  }
  return TESK_OK;
}

TeskResult PcdDatabase::FindMetaTable() {
  const char* value = nullptr;
  return PcdQueryValue(this, &value,
                       "SELECT name FROM sqlite_master WHERE type = 'table' "
                       "AND name = 'pcd_meta'");
}

bool PcdDatabase::SchemaVersionApplied(int version) {
  // Only committed state counts: inside a transaction the read would see
  // this connection's own uncommitted rows.
  if (connection == nullptr || sqlite3_get_autocommit(connection) == 0) {
    return false;
  }
  const char* value = nullptr;
  return PcdQueryValue(this, &value,
                       "SELECT value FROM pcd_meta WHERE key = "
                       "'schema_version'") == TESK_OK &&
         PcdReadInt(value) >= version;
}

TeskResult PcdDatabase::ApplySchemaVersion(int version) {
  bool commitFailed = false;
  return ApplyVersion(version, commitFailed);
}

TeskResult PcdDatabase::ApplyVersion(int version, bool& commitFailed) {
  commitFailed = false;
  if (connection == nullptr) return TESK_FAILED;
  if (version < 1) return TESK_INVALID_ARGUMENT;
  for (int i = 0; i < version; ++i) {
    if (schemaVersions[i] == nullptr) return TESK_NO_SCHEMA_VERSION;
  }
  PcdStatementList statements = schemaVersions[version - 1];

  PcdExec(this, "BEGIN");
  for (int i = 0; statements[i] != nullptr; ++i) {
    if (PcdExec(this, statements[i]) != TESK_OK) {
      PcdExec(this, "ROLLBACK");
      return TESK_FAILED;
    }
  }
  TeskResult r = PcdExec(this, "COMMIT");
  if (r != TESK_OK) {
    // SQLite keeps the transaction open after a failed COMMIT; the version
    // is undone so that no later statement runs inside it.
    commitFailed = true;
    PcdExec(this, "ROLLBACK");
  }
  return r;
}

TeskResult PcdDatabase::Prepare(sqlite3_stmt** statement, const char* format,
                                va_list arguments) {
  char* text = sqlite3_vmprintf(format, arguments);
  if (text == nullptr) return TESK_NO_MEMORY;

  if (openStatus != TESK_OK) {
    bool isSelect = StartsWith(text, "SELECT");
    sqlite3_free(text);
    return isSelect ? TESK_NOT_FOUND : openStatus;
  }

  if (sqlite3_get_autocommit(connection) != 0 &&
      (StartsWith(text, "INSERT ") || StartsWith(text, "UPDATE ") ||
       StartsWith(text, "DELETE "))) {
    TeskResult r = PcdExec(this, "BEGIN");
    if (r != TESK_OK) {
      sqlite3_free(text);
      return r;
    }
  }

  int rc =
      sqlite3_prepare(connection, text, static_cast<int>(std::strlen(text)),
                      statement, nullptr);
  sqlite3_free(text);
  if (rc != SQLITE_OK) {
    *statement = nullptr;
    return TeskResultFromSqlite(rc);
  }
  return TESK_OK;
}

TeskResult PcdDatabase::Commit() {
  if (openStatus != TESK_OK) return TESK_OK;
  // The path is formed before committing: without memory for it the commit
  // fails as a whole and the transaction stays open for the caller.
  std::string path;
  bool havePath = false;
  try {
    havePath = JoinPath(folder, fileName, path);
  } catch (...) {
    return TESK_NO_MEMORY;
  }
  if (sqlite3_get_autocommit(connection) == 0) {
    TeskResult r = PcdExec(this, "COMMIT");
    if (r != TESK_OK) return r;
  }
  // The flush's outcome is not examined; once committed, a flush that cannot
  // even be asked for (no memory for the system's form of the path) does not
  // turn the commit into a failure.
  try {
    if (havePath) FlushFile(path);
  } catch (...) {
  }
  return TESK_OK;
}

TeskResult PcdDatabase::Rollback() {
  if (openStatus != TESK_OK || sqlite3_get_autocommit(connection) != 0) {
    return TESK_OK;
  }
  return PcdExec(this, "ROLLBACK");
}

TeskResult PcdDatabase::Close() {
  if (openStatus != TESK_OK || connection == nullptr) return TESK_OK;
  int rc = sqlite3_close(connection);
  connection = nullptr;
  openStatus = TESK_FAILED;
  return TeskResultFromSqlite(rc);
}

void* PcdDatabase::AllocString(size_t size) {
  void* block = PcdArenaAlloc(size);
  if (block == nullptr) return nullptr;
  try {
    strings.push_back(block);
  } catch (...) {
    std::free(block);
    return nullptr;
  }
  return block;
}

namespace {

TeskResult ExecOnce(PcdDatabase* database, bool& schemaChanged,
                    const char* format, va_list arguments) {
  Statement statement;
  TeskResult r = VPrepare(database, statement, format, arguments);
  if (r != TESK_OK) return r;

  int rc;
  do {
    rc = sqlite3_step(statement.handle);
  } while (rc == SQLITE_ROW);
  r = rc == SQLITE_DONE ? TESK_OK : TeskResultFromSqlite(rc);

  // The legacy interface reports the specific code only at finalization.
  TeskResult finalized = statement.Finalize();
  if (finalized != TESK_OK) r = finalized;
  schemaChanged = statement.SchemaChanged();
  return r;
}

TeskResult QueryListOnce(PcdDatabase* database, const char* const** list,
                         bool& schemaChanged, const char* format,
                         va_list arguments) {
  *list = kEmptyList;
  Statement statement;
  TeskResult r = VPrepare(database, statement, format, arguments);
  if (r != TESK_OK) return r;

  try {
    std::vector<const char*> entries;
    int rc;
    int retries = 0;
    bool outOfMemory = false;
    for (;;) {
      rc = sqlite3_step(statement.handle);
      if (rc == SQLITE_ROW) {
        int columns = sqlite3_column_count(statement.handle);
        for (int i = 0; i < columns && !outOfMemory; ++i) {
          const unsigned char* text = sqlite3_column_text(statement.handle, i);
          if (text == nullptr) {
            entries.push_back(nullptr);
            continue;
          }
          char* block =
              CopyToArena(database, reinterpret_cast<const char*>(text));
          if (block == nullptr) {
            outOfMemory = true;
          } else {
            entries.push_back(block);
          }
        }
        if (outOfMemory) break;
      } else if (rc == SQLITE_ERROR && retries < kQueryRetries) {
        // Stepping again restarts the statement: the rows come once more, so
        // what was collected before is dropped.
        ++retries;
        entries.clear();
      } else {
        break;
      }
    }

    if (outOfMemory) {
      r = TESK_NO_MEMORY;
    } else if (rc == SQLITE_DONE) {
      r = entries.empty() ? TESK_NOT_FOUND : TESK_OK;
    } else {
      r = TeskResultFromSqlite(rc);
    }

    if (r == TESK_OK) {
      size_t count = entries.size();
      auto block = static_cast<const char**>(
          database->AllocString((count + 1) * sizeof(const char*)));
      if (block == nullptr) {
        *list = nullptr;
        r = TESK_NO_MEMORY;
      } else {
        std::memcpy(block, entries.data(), count * sizeof(const char*));
        block[count] = nullptr;
        *list = block;
      }
    }
  } catch (const std::bad_alloc&) {
    r = TESK_NO_MEMORY;
  }

  TeskResult finalized = statement.Finalize();
  if (finalized != TESK_OK) {
    r = finalized;
    *list = kEmptyList;
  }
  schemaChanged = statement.SchemaChanged();
  return r;
}

TeskResult QueryValueOnce(PcdDatabase* database, const char** value,
                          bool& schemaChanged, const char* format,
                          va_list arguments) {
  *value = kEmptyString;
  Statement statement;
  TeskResult r = VPrepare(database, statement, format, arguments);
  if (r != TESK_OK) return r;

  *value = nullptr;
  int rc = sqlite3_step(statement.handle);
  if (rc == SQLITE_ROW) {
    r = TESK_OK;
    const unsigned char* text = sqlite3_column_text(statement.handle, 0);
    if (text != nullptr) {
      *value = CopyToArena(database, reinterpret_cast<const char*>(text));
      if (*value == nullptr) r = TESK_NO_MEMORY;
    }
  } else if (rc == SQLITE_DONE) {
    r = TESK_NOT_FOUND;
  } else {
    r = TeskResultFromSqlite(rc);
  }

  TeskResult finalized = statement.Finalize();
  if (finalized != TESK_OK) r = finalized;
  schemaChanged = statement.SchemaChanged();
  return r;
}

}  // namespace

// Each helper runs its statement again, formatted anew from its arguments,
// when the schema had changed under it.

TeskResult PcdExec(PcdDatabase* database, const char* format, ...) {
  if (database == nullptr || format == nullptr) return TESK_INVALID_ARGUMENT;
  TeskResult r;
  bool schemaChanged = false;
  int attempt = 0;
  do {
    va_list arguments;
    va_start(arguments, format);
    r = ExecOnce(database, schemaChanged, format, arguments);
    va_end(arguments);
  } while (schemaChanged && ++attempt <= kSchemaRetries);
  return r;
}

TeskResult PcdQueryList(PcdDatabase* database, const char* const** list,
                        const char* format, ...) {
  if (list == nullptr) return TESK_INVALID_ARGUMENT;
  *list = kEmptyList;
  if (database == nullptr || format == nullptr) return TESK_INVALID_ARGUMENT;
  TeskResult r;
  bool schemaChanged = false;
  int attempt = 0;
  do {
    va_list arguments;
    va_start(arguments, format);
    r = QueryListOnce(database, list, schemaChanged, format, arguments);
    va_end(arguments);
  } while (schemaChanged && ++attempt <= kSchemaRetries);
  return r;
}

TeskResult PcdQueryValue(PcdDatabase* database, const char** value,
                         const char* format, ...) {
  if (value == nullptr) return TESK_INVALID_ARGUMENT;
  *value = kEmptyString;
  if (database == nullptr || format == nullptr) return TESK_INVALID_ARGUMENT;
  TeskResult r;
  bool schemaChanged = false;
  int attempt = 0;
  do {
    va_list arguments;
    va_start(arguments, format);
    r = QueryValueOnce(database, value, schemaChanged, format, arguments);
    va_end(arguments);
  } while (schemaChanged && ++attempt <= kSchemaRetries);
  return r;
}
