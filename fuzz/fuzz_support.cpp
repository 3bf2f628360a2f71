// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The fuzz targets' shared helpers (POSIX only: the fuzz build is native).
#include "fuzz/fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "commands/marker.h"
#include "platform/platform.h"
#include "teskdb/defences.h"
#include "teskdb/teskdb.h"
#include "teskdb/teskquery.h"

namespace {

// nftw calls this for each entry. A non-zero return stops the walk, so the first entry that cannot
// be removed leaves the remaining ones in place.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path) == 0 ? 0 : -1;
}

// Empty until FuzzDatabaseFolder first runs; the exit handler takes an empty value to mean that
// there is nothing to remove.
std::string temporaryFolder;

void RemoveTemporaryFolder() {
  if (!temporaryFolder.empty()) {
    // FTW_DEPTH visits a folder after its contents, so remove() finds it empty. FTW_PHYS does not
    // follow links, so a link goes but what it names stays. At most 16 folders are held open at
    // once.
    nftw(temporaryFolder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
}

std::string MakeTemporaryFolder() {
  const char* base = getenv("TMPDIR");
  std::string root;
  struct stat info;
  // An empty TMPDIR counts as unset. Any other value is taken without a check; if it is unusable,
  // mkdtemp fails and the process aborts.
  if (base != nullptr && *base != '\0') {
    root = base;
  } else if (::stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) &&
             ::access("/dev/shm", W_OK) == 0) {
    // Memory-backed: the per-input fsyncs of commits cost nothing there.
    root = "/dev/shm";
  } else {
    root = "/tmp";
  }
  std::string pattern = root + "/tesk-fuzz-XXXXXX";
  // mkdtemp replaces the six X's in place, hence the pointer into the string's own buffer;
  // afterwards pattern is the name of the new folder.
  if (mkdtemp(&pattern[0]) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  return pattern;
}

// The checks' own bound on a query of a hostile file (an endless view, a
// recursive trigger): this many virtual machine steps, far above what any
// check of an honest file takes. A query cut short counts as one that failed.
constexpr int kReaderStepsPerCall = 1000;
// With 1000 steps per call, a query gets about 20 million steps: call 20000 still lets it go on,
// call 20001 stops it.
constexpr int kReaderMaxCalls = 20000;

// A non-zero return makes SQLite interrupt the running statement, so sqlite3_step gives an error
// and Query returns false.
int StopEndlessQuery(void* calls) {
  return ++*static_cast<int*>(calls) > kReaderMaxCalls;
}

// A read-only connection to tesk.db for the checks; closed on scope exit.
struct Reader {
  sqlite3* db = nullptr;
  // SQLite holds the address of this counter while the connection is open, which is one reason why
  // a Reader must not be copied.
  int calls = 0;
  explicit Reader(const std::string& path = FuzzDatabasePath()) {
    // Read-only mode does not create a missing file, so an absent tesk.db fails here. A damaged
    // file may open all the same and fail only at the first query, since SQLite reads the content
    // later.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
      // A failed open can still hand back a handle that must be closed. The null db then marks the
      // failure for Query and DatabaseReader.
      sqlite3_close(db);
      db = nullptr;
      return;
    }
    sqlite3_progress_handler(db, kReaderStepsPerCall, StopEndlessQuery,
                             &calls);
  }
  ~Reader() { sqlite3_close(db); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Every column of every row as text ("<null>" for NULL); false on error.
  bool Query(const char* sql, std::vector<std::string>& out,
             const char* argument1 = nullptr, const char* argument2 = nullptr) {
    // Cleared even when the query then fails. After an error part way through, out holds the
    // values read up to that point, so callers must look at the result first.
    out.clear();
    if (db == nullptr) return false;
    // The step limit applies to each query, not to the life of the connection; without this reset,
    // a cached reader would run out after enough honest checks.
    calls = 0;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
      sqlite3_finalize(statement);
      return false;
    }
    if (argument1 != nullptr) {
      // SQLITE_TRANSIENT makes SQLite copy the text. A parameter whose argument is null stays
      // unbound and reads as NULL, so a comparison with it matches no row.
      sqlite3_bind_text(statement, 1, argument1, -1, SQLITE_TRANSIENT);
    }
    if (argument2 != nullptr) {
      sqlite3_bind_text(statement, 2, argument2, -1, SQLITE_TRANSIENT);
    }
    int rc;
    // Rows are laid end to end with no separator: column c of row r is at r * columns + c. A
    // result of two rows with three columns gives six strings, and the second row starts at index
    // 3.
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      int columns = sqlite3_column_count(statement);
      for (int i = 0; i < columns; ++i) {
        // The value is taken as a C string, so it ends at its first NUL byte. A stored text
        // "<null>" cannot be told from a real NULL.
        const unsigned char* text = sqlite3_column_text(statement, i);
        out.push_back(text != nullptr ? reinterpret_cast<const char*>(text)
                                      : "<null>");
      }
    }
    // The loop also ends on an error such as an interrupt or a damaged page; only SQLITE_DONE
    // means that all rows were seen.
    bool ok = rc == SQLITE_DONE;
    sqlite3_finalize(statement);
    return ok;
  }
};

// The checks' connection to tesk.db, kept open between checks so that the
// schema is not parsed again for every query (the file is changed in place by
// the commands; replacing or removing it closes the connection).
Reader* cachedReader = nullptr;

// A reader whose open failed is thrown away and tried again on the next call, so a file that was
// missing once does not fail every later check. The reference holds only until CloseDatabaseReader
// or the next such retry.
Reader& DatabaseReader() {
  if (cachedReader != nullptr && cachedReader->db == nullptr) {
    delete cachedReader;
    cachedReader = nullptr;
  }
  if (cachedReader == nullptr) cachedReader = new Reader();
  return *cachedReader;
}

// Must run before tesk.db is unlinked: on POSIX an open connection would go on reading the removed
// file instead of its replacement.
void CloseDatabaseReader() {
  delete cachedReader;
  cachedReader = nullptr;
}

// The fixed order lets two schemas be compared as flat lists. Views are included so that one added
// to the file shows up as a difference; indexes are left out by the type filter.
const char kSchemaQuery[] =
    "SELECT type, name, sql FROM sqlite_master WHERE type IN ('table', "
    "'trigger', 'view') ORDER BY type, name";

}  // namespace

void FuzzLogAppender::Write(LogKind, int level, const char* code, const char*,
                            const std::string& message) {
  // A std::string cannot be built from a null pointer, so a null code is stored as a visible
  // marker.
  lines.push_back({level, code != nullptr ? code : "<null>", message});
}

// The whole message must be equal; a part of a logged line does not match.
bool FuzzLogAppender::Contains(const std::string& message) const {
  for (const FuzzLogLine& line : lines) {
    if (line.message == message) return true;
  }
  return false;
}

void FuzzFail(const FuzzLogAppender* log, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::fprintf(stderr, "fuzz invariant broken: ");
  std::vfprintf(stderr, format, arguments);
  std::fprintf(stderr, "\n");
  va_end(arguments);
  if (log != nullptr) {
    for (const FuzzLogLine& line : log->lines) {
      std::fprintf(stderr, "  log %d\t%s\t%s\n", line.level, line.code.c_str(),
                   line.message.c_str());
    }
  }
  // abort() does not run atexit handlers, so the temporary folder, with the tesk.db that broke the
  // invariant, stays on disk.
  std::abort();
}

const std::string& FuzzDatabaseFolder() {
  // The body runs once, on the first call. Its order matters: the folder must exist and
  // CommonProgramFiles must name it before TeskGetDatabaseFolder is asked for the location.
  static const std::string folder = [] {
    temporaryFolder = MakeTemporaryFolder();
    std::atexit(RemoveTemporaryFolder);
    // The last argument overwrites an inherited value, which would otherwise lead the process to a
    // database outside the temporary folder.
    setenv("CommonProgramFiles", temporaryFolder.c_str(), 1);
    std::string tesk;
    if (!TeskGetDatabaseFolder(tesk)) {
      FuzzFail(nullptr, "no database folder below %s", temporaryFolder.c_str());
    }
    return tesk;
  }();
  return folder;
}

const std::string& FuzzDatabasePath() {
  static const std::string path =
      FuzzDatabaseFolder() + "/" + kTeskDatabaseFileName;
  return path;
}

// The side files go too, because a leftover journal or WAL could be applied to the next database
// of the same name. Results of unlink are ignored, as most of these files are usually absent.
void FuzzRemoveDatabase() {
  CloseDatabaseReader();
  const std::string& path = FuzzDatabasePath();
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    ::unlink((path + suffix).c_str());
  }
}

const char kFuzzSideMark[] = "\nTESK-SIDE\n";
const char kFuzzFileMark[] = "\nTESK-FILE\n";
const char kFuzzPayload[] = "{F0220000-0000-0000-0000-000000000000}";
const char kFuzzOtherPayload[] = "{NEW}";
const char kFuzzCollection[] = "second";

FuzzFiles FuzzSplitFiles(const uint8_t* data, size_t size) {
  FuzzFiles files;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  // For "DB", the mark and "jXY", mark is 2 and the mark is 11 bytes long, so kind is 13: sideKind
  // becomes 'j' and side "XY". A database that itself contains the mark is cut there.
  size_t mark = bytes.find(kFuzzSideMark);
  if (mark == std::string::npos) {
    files.database = std::move(bytes);
    return files;
  }
  files.database = bytes.substr(0, mark);
  size_t kind = mark + std::strlen(kFuzzSideMark);
  // An input that ends right after the mark has no kind byte and keeps sideKind 0. If the kind
  // byte is the last one, substr starts at the end of the string and gives an empty side.
  if (kind < bytes.size()) {
    files.sideKind = bytes[kind];
    files.side = bytes.substr(kind + 1);
  }
  return files;
}

std::string FuzzJoinFiles(const FuzzFiles& files) {
  std::string bytes = files.database;
  // With sideKind 0 neither the mark nor side is written, so side bytes without a kind are lost in
  // a round trip.
  if (files.sideKind != 0) {
    bytes += kFuzzSideMark;
    bytes += files.sideKind;
    bytes += files.side;
  }
  return bytes;
}

namespace {

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state, so this test catches that as well.
  if (!out) FuzzFail(nullptr, "cannot write %s", path.c_str());
}

}  // namespace

void FuzzWriteFiles(const FuzzFiles& files, bool absent) {
  // Comes first because it closes the cached reader and clears the side files of the previous
  // input.
  FuzzRemoveDatabase();
  if (CreateFolderTree(FuzzDatabaseFolder()) != TESK_OK) {
    FuzzFail(nullptr, "cannot create %s", FuzzDatabaseFolder().c_str());
  }
  // Absent is not the same as empty: with absent unset, empty bytes still make a tesk.db of zero
  // length. A side file is written in either case.
  if (!absent) WriteWholeFile(FuzzDatabasePath(), files.database);
  // A hot journal or a WAL beside the file: SQLite reads either as part of
  // the database (rolling the journal back, or the WAL's frames forward).
  if (files.sideKind == 'j') {
    WriteWholeFile(FuzzDatabasePath() + "-journal", files.side);
  } else if (files.sideKind == 'w') {
    WriteWholeFile(FuzzDatabasePath() + "-wal", files.side);
  }
}

std::string FuzzFolderSnapshot() {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(FuzzDatabaseFolder().c_str())) {
    while (struct dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  // readdir gives no fixed order; without the sort, two snapshots of an unchanged folder could
  // differ.
  std::sort(names.begin(), names.end());
  std::string snapshot;
  for (const std::string& name : names) {
    // Only regular files are read (a FIFO would block); for anything else
    // its kind stands, and for a link what it names.
    const std::string path = FuzzDatabaseFolder() + "/" + name;
    struct stat info;
    snapshot += name;
    // Added as a char, since a string literal "\0" would append nothing.
    snapshot += '\0';
    // lstat describes a link itself, where stat would describe its target. An entry that vanished
    // after the listing is recorded as gone.
    if (::lstat(path.c_str(), &info) != 0) {
      snapshot += "<gone>";
    } else if (S_ISREG(info.st_mode)) {
      snapshot += FuzzReadFile(path);
    } else if (S_ISLNK(info.st_mode)) {
      char target[4096];
      // readlink does not end the text with a NUL, so its length comes from the return value. A
      // failure gives -1 and leaves just the "<link>" marker.
      ssize_t length = ::readlink(path.c_str(), target, sizeof(target));
      snapshot += "<link>";
      if (length > 0) snapshot.append(target, static_cast<size_t>(length));
    } else {
      // Subfolders are not entered, so a change inside one does not show. On Linux a folder is
      // recorded as "<kind 16384>".
      snapshot += "<kind " + std::to_string(info.st_mode & S_IFMT) + ">";
    }
    snapshot += '\0';
  }
  return snapshot;
}

std::vector<std::string> FuzzSplitArguments(const std::string& text) {
  std::vector<std::string> arguments;
  // Empty text means no arguments at all, not one empty argument.
  if (text.empty()) return arguments;
  size_t start = 0;
  while (true) {
    // Each NUL separates, so empty arguments survive: "a", NUL, NUL, "b" gives "a", "" and "b",
    // and a trailing NUL gives a last empty argument. In that case start equals the length, which
    // find and substr both accept.
    size_t end = text.find('\0', start);
    if (end == std::string::npos) {
      arguments.push_back(text.substr(start));
      return arguments;
    }
    arguments.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

FuzzCommandLine FuzzSplitCommandLine(const uint8_t* data, size_t size) {
  FuzzCommandLine line;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  // The file mark is looked for before any side mark, so the side mark has a meaning only in the
  // part after it.
  size_t mark = bytes.find(kFuzzFileMark);
  if (mark == std::string::npos) {
    line.arguments = FuzzSplitArguments(bytes);
    return line;
  }
  line.arguments = FuzzSplitArguments(bytes.substr(0, mark));
  line.hasFile = true;
  const size_t start = mark + std::strlen(kFuzzFileMark);
  // Offsets in bytes and data agree because bytes is a full copy. For "status" and the mark alone,
  // start is 6 + 11 = 17, the whole size, so the file part is empty and hasFile is still true.
  line.files = FuzzSplitFiles(data + start, size - start);
  return line;
}

void FuzzWriteCommandLineFiles(const FuzzCommandLine& line) {
  if (line.hasFile) {
    // An empty database part is passed on as absent, so a command-line input cannot ask for a
    // tesk.db of zero length.
    FuzzWriteFiles(line.files, line.files.database.empty());
  } else {
    FuzzFiles populated;
    // Fetched before the files are written, because the first call of FuzzPopulatedDatabase
    // replaces tesk.db.
    populated.database = FuzzPopulatedDatabase();
    FuzzWriteFiles(populated);
  }
}

// Takes the bytes as they are: a side mark among them is not split off but stays part of tesk.db.
void FuzzWriteDatabase(const uint8_t* data, size_t size) {
  FuzzRemoveDatabase();
  if (CreateFolderTree(FuzzDatabaseFolder()) != TESK_OK) {
    FuzzFail(nullptr, "cannot create %s", FuzzDatabaseFolder().c_str());
  }
  std::ofstream out(FuzzDatabasePath(), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data),
            static_cast<std::streamsize>(size));
  if (!out) FuzzFail(nullptr, "cannot write %s", FuzzDatabasePath().c_str());
}

std::string FuzzReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file and an empty one give the same result; callers that need content test for
  // empty.
  if (!in) return std::string();
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

void FuzzShortenSqlBounds() {
  // Honest steps on the fuzzed files take milliseconds even instrumented.
  PcdWorkBounds bounds = PcdDefaultWorkBounds();
  // Changed in a copy of the current defaults, so the other bounds keep their values. The new
  // default stays for the rest of the process.
  bounds.statementMs = 300;
  PcdSetDefaultWorkBounds(bounds);
}

const std::string& FuzzPristineDatabase() {
  // Only the first call touches the disk, and it leaves the new tesk.db in place. Later calls
  // return the cached bytes, so they do not bring the file back.
  static const std::string bytes = [] {
    FuzzRemoveDatabase();
    TeskSession* session = nullptr;
    TeskResult r = TeskOpenSession(&session, false);
    if (r != TESK_OK) FuzzFail(nullptr, "TeskOpenSession gave %d", r);
    r = TeskCloseSession(session);
    if (r != TESK_OK) FuzzFail(nullptr, "TeskCloseSession gave %d", r);
    std::string file = FuzzReadFile(FuzzDatabasePath());
    if (file.empty()) FuzzFail(nullptr, "no database was created");
    return file;
  }();
  return bytes;
}

namespace {

void Require(TeskResult r, const char* what) {
  if (r != TESK_OK) FuzzFail(nullptr, "%s gave %d", what, r);
}

// The membership has to exist before its state can be set. conflicts and upgrades are either null
// or arrays that end with a null pointer.
void InstallPayload(TeskSession* session, const char* collection,
                    const char* payload, const char* const* conflicts,
                    const char* const* upgrades, int32_t state) {
  Require(TeskAddPayloadToCollection(session, collection, payload, "family",
                                     "name", "1.0", "sig", conflicts, upgrades),
          "TeskAddPayloadToCollection");
  Require(TeskSetPayloadInstallState(session, collection, payload, state),
          "TeskSetPayloadInstallState");
}

}  // namespace

const std::string& FuzzPopulatedDatabase() {
  static const std::string bytes = [] {
    // Fills the pristine cache now; if that first ran later, it would remove whatever tesk.db was
    // there by then.
    FuzzPristineDatabase();
    FuzzRemoveDatabase();
    TeskSession* session = nullptr;
    Require(TeskOpenSession(&session, false), "TeskOpenSession");
    Require(TeskAddCollection(session, MarkerCollectionID,
                              MarkerCollectionPayloadID),
            "TeskAddCollection");
    Require(TeskAddCollection(session, kFuzzCollection, "{C0000000}"),
            "TeskAddCollection");
    const char* const upgrades[] = {"{OLD}", nullptr};
    const char* const conflicts[] = {"{RIVAL}", nullptr};
    // kFuzzPayload is installed in both collections, so its state must be asked for with a
    // collection. {OLD} is recorded before {NEW}, which upgrades it, and {RIVAL} exists only as a
    // declared conflict.
    InstallPayload(session, MarkerCollectionID, kFuzzPayload, nullptr, nullptr,
                   kTeskStateInstalled);
    InstallPayload(session, MarkerCollectionID, "{OLD}", nullptr, nullptr,
                   kTeskStateNotInstalled);
    InstallPayload(session, kFuzzCollection, kFuzzOtherPayload, conflicts,
                   upgrades, kTeskStateInstalled);
    InstallPayload(session, kFuzzCollection, kFuzzPayload, nullptr, nullptr,
                   kTeskStateInstalled);
    Require(TeskCommit(session), "TeskCommit");
    Require(TeskCloseSession(session), "TeskCloseSession");
    std::string file = FuzzReadFile(FuzzDatabasePath());
    if (file.empty()) FuzzFail(nullptr, "no populated database was created");
    return file;
  }();
  return bytes;
}

const std::vector<std::string>& FuzzReferenceSchema() {
  static const std::vector<std::string> schema = [] {
    // Read from a copy beside the database folder, so that tesk.db is left as
    // it is.
    const std::string& bytes = FuzzPristineDatabase();
    // temporaryFolder is already set here, because FuzzPristineDatabase has called
    // FuzzDatabaseFolder.
    std::string copy = temporaryFolder + "/reference.db";
    {
      // The inner scope closes the stream, and so flushes it, before SQLite opens the copy.
      std::ofstream out(copy, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!out) FuzzFail(nullptr, "cannot write %s", copy.c_str());
    }
    // A Reader of its own, since the cached one is bound to tesk.db.
    Reader reader(copy);
    std::vector<std::string> rows;
    if (!reader.Query(kSchemaQuery, rows)) {
      FuzzFail(nullptr, "cannot read the fresh schema");
    }
    int tables = 0;
    int triggers = 0;
    // Each object takes three strings: type, name and SQL. Only every third string is a type, so a
    // table that happened to be named "trigger" would not be counted as one.
    for (size_t i = 0; i + 2 < rows.size(); i += 3) {
      if (rows[i] == "table") ++tables;
      if (rows[i] == "trigger") ++triggers;
    }
    // A guard on the reference itself: a schema change in the library must update these two
    // numbers.
    if (tables != 8 || triggers != 13) {
      FuzzFail(nullptr, "fresh schema has %d tables and %d triggers", tables,
               triggers);
    }
    return rows;
  }();
  return schema;
}

// Doing this up front keeps the first-call work, which removes and rewrites tesk.db, from
// happening in the middle of an input.
void FuzzSetUp() {
  FuzzDatabasePath();
  FuzzPristineDatabase();
  FuzzReferenceSchema();
}

void FuzzCheckDatabase(const FuzzLogAppender* log) {
  // Fetched before the reader: a first call here would remove tesk.db and delete the cached
  // reader, leaving the reference below dangling.
  const std::vector<std::string>& reference = FuzzReferenceSchema();
  Reader& reader = DatabaseReader();
  FUZZ_CHECK(log, reader.db != nullptr, "tesk.db cannot be opened");
  std::vector<std::string> rows;
  FUZZ_CHECK(log, reader.Query(kSchemaQuery, rows), "schema unreadable");
  // Compares the SQL text too, so an altered trigger body fails even if its name is unchanged.
  // Checking this first means that the tables named below exist.
  FUZZ_CHECK(log, rows == reference, "schema differs from a fresh one");

  FUZZ_CHECK(log,
             reader.Query("SELECT key, value FROM pcd_meta ORDER BY key", rows),
             "pcd_meta unreadable");
  // Key and value alternate, in key order: "schema_c..." sorts before "schema_v...".
  std::vector<std::string> meta = {"schema_compatibility_version", "1",
                                   "schema_version", "3"};
  FUZZ_CHECK(log, rows == meta, "pcd_meta holds other rows");

  // count(*) gives exactly one row, so a good result is the single string "0". A query that fails
  // is reported with the same message as a wrong count, here and in the two checks below.
  FUZZ_CHECK(log,
             reader.Query("SELECT count(*) FROM vorn_collection_payload WHERE "
                          "installState NOT IN (0, 2)",
                          rows) &&
                 rows == std::vector<std::string>{"0"},
             "an install state other than 0 and 2");
  FUZZ_CHECK(log,
             reader.Query("SELECT count(*) FROM vorn_collection_payload WHERE "
                          "payloadID NOT IN (SELECT payloadID FROM "
                          "vorn_payload)",
                          rows) &&
                 rows == std::vector<std::string>{"0"},
             "a membership without its payload row");
  FUZZ_CHECK(log,
             reader.Query("SELECT count(*) FROM vorn_collection_payload WHERE "
                          "collectionID NOT IN (SELECT collectionID FROM "
                          "vorn_collection)",
                          rows) &&
                 rows == std::vector<std::string>{"0"},
             "a membership without its collection row");
}

int FuzzInstallState(const char* collectionID, const char* payloadID) {
  Reader& reader = DatabaseReader();
  std::vector<std::string> rows;
  if (!reader.Query("SELECT installState FROM vorn_collection_payload WHERE "
                    "collectionID = ?1 AND payloadID = ?2",
                    rows, collectionID, payloadID)) {
    return -2;
  }
  return rows.empty() ? -1 : std::atoi(rows[0].c_str());
}

bool FuzzQuery(const char* sql, const char* argument,
               std::vector<std::string>* rows) {
  Reader& reader = DatabaseReader();
  return reader.Query(sql, *rows, argument);
}

// Gives 1 or 0 besides the error value. As -2 is non-zero too, callers must compare the result and
// not use it as a bool.
int FuzzPayloadExists(const char* payloadID) {
  Reader& reader = DatabaseReader();
  std::vector<std::string> rows;
  if (!reader.Query("SELECT count(*) FROM vorn_payload WHERE payloadID = ?1",
                    rows, payloadID) ||
      rows.size() != 1) {
    return -2;
  }
  return rows[0] != "0";
}

int FuzzCollectionExists(const char* collectionID) {
  Reader& reader = DatabaseReader();
  std::vector<std::string> rows;
  if (!reader.Query(
          "SELECT count(*) FROM vorn_collection WHERE collectionID = ?1", rows,
          collectionID) ||
      rows.size() != 1) {
    return -2;
  }
  return rows[0] != "0";
}

std::vector<std::string> FuzzPayloadRow(const char* payloadID) {
  Reader& reader = DatabaseReader();
  std::vector<std::string> rows;
  // The result of the query is not looked at, so an unreadable database can look like a missing
  // row.
  reader.Query(
      "SELECT productFamily, productName, version, signature FROM "
      "vorn_payload WHERE payloadID = ?1",
      rows, payloadID);
  return rows;
}

int FuzzRunCommand(unsigned int index, const std::vector<QEXString>& arguments,
                   FuzzEnding ending, FuzzLogAppender& log) {
  std::vector<QEXCommand*> commands;
  int result = GetCommandObject(index, arguments, log, nullptr, commands);
  if (result != 0) {
    // After a failure there must be nothing in the list, since this path returns without
    // destroying any command.
    FUZZ_CHECK(&log, commands.empty(), "a failed factory call appended");
    return result;
  }
  FUZZ_CHECK(&log, commands.size() == 1, "the factory appended %zu commands",
             commands.size());
  QEXCommand* command = commands[0];
  FUZZ_CHECK(&log, command->Execute(), "Execute returned false");
  if (ending == FuzzEnding::kCommit) {
    FUZZ_CHECK(&log, command->Commit(), "Commit returned false");
  } else if (ending == FuzzEnding::kRollback) {
    FUZZ_CHECK(&log, command->Rollback(), "Rollback returned false");
  }
  // The command belongs to this function once the factory has appended it. With kDestroyOnly it
  // gets here after Execute with neither Commit nor Rollback.
  delete command;
  return result;
}
