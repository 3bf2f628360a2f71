// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The benchmarks' machine (see benchenv.h).
#include "bench/benchenv.h"

#include <fcntl.h>
#include <ftw.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <tuple>
#include <vector>

#include "commands/marker.h"
#include "teskdb/pcddatabase.h"

// Gives the benchmarks a private machine under a temporary folder and fills its database with
// reproducible rows. BenchSetUp must succeed first, since the path functions read the shared paths
// variable that it fills. TemplateDatabase then builds each template once, the payload rows first
// and the variants as copies of that file with extra rows. InstallDatabase puts a template in
// place as a whole, while RestoreDatabase repairs only the chunks that a case changed.
// BenchTearDown removes the whole tree.
const char kBenchPayloadID[] = "{BE4C4BE4-0000-4000-8000-00000000BE4C}";
const char kBenchCollectionID[] = "be4cbe4cbe4cbe4cbe4cbe4cbe4cbe4";

namespace {

// Filled by BenchSetUp. An empty root means that no temporary folder was made, so BenchTearDown
// has nothing to remove.
BenchPaths paths;

// The SplitMix64 step. The addition, the xor-shifts and the multiplications by odd constants can
// each be undone, so different inputs give different outputs; the uniqueness of the identifiers
// below rests on this.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The nftw callback. ::remove takes files and empty folders alike, and its nonzero result on
// failure stops the walk, which RemoveTree then reports as false.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path);
}

bool RemoveTree(const std::string& path) {
  struct stat info;
  // A path that lstat cannot read counts as already removed, so removing a tree twice succeeds.
  if (::lstat(path.c_str(), &info) != 0) return true;
  // FTW_DEPTH visits a folder after its contents, because only an empty folder can be removed.
  // FTW_PHYS keeps the walk from following symbolic links out of the tree.
  return ::nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

// Best effort: a failed open or fsync is not reported. Read-only access is enough, and it is the
// only way to open a folder for fsync.
void SyncPath(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool CopyFile(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    return false;
  }
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) ok = false;
    if (n <= 0) break;
    // A short write counts as a failure and is not continued, so true means that every byte read
    // was also written.
    if (::write(out, buffer.data(), static_cast<size_t>(n)) != n) {
      ok = false;
      break;
    }
  }
  if (ok) ok = ::fdatasync(out) == 0;
  ::close(in);
  ::close(out);
  return ok;
}

// Runs one statement of the template builder; false on failure.
bool Run(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// One prepared statement, compiled once and run for many rows. The object owns the statement and
// therefore can't be copied, as two destructors would finalize it twice.
struct Inserter {
  sqlite3_stmt* statement = nullptr;
  Inserter(sqlite3* db, const char* sql) {
    // The result is not checked here: a failed prepare leaves statement null, and Insert then
    // returns false.
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  }
  ~Inserter() { sqlite3_finalize(statement); }
  Inserter(const Inserter&) = delete;
  Inserter& operator=(const Inserter&) = delete;
  // Binds the texts and numbers in order and runs the statement once.
  bool Insert(std::initializer_list<std::string> texts,
              std::initializer_list<int64_t> numbers = {}) {
    if (statement == nullptr) return false;
    // SQLite numbers parameters from 1. The texts take the first places and the numbers follow, so
    // the SQL must list its text columns before its integer columns.
    int column = 1;
    for (const std::string& text : texts) {
      sqlite3_bind_text(statement, column++, text.c_str(),
                        static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    for (int64_t number : numbers) {
      sqlite3_bind_int64(statement, column++, number);
    }
    bool ok = sqlite3_step(statement) == SQLITE_DONE;
    // A statement that has been stepped must be reset before it takes new bindings, so this runs
    // after a failed step too.
    sqlite3_reset(statement);
    return ok;
  }
};

bool AddPayload(sqlite3* db, const std::string& payloadID, int index) {
  Inserter payload(db,
                   "INSERT INTO vorn_payload (payloadID, productFamily, "
                   "productName, version, signature) VALUES (?, ?, ?, ?, ?)");
  return payload.Insert({payloadID, "Bench Family",
                         "Bench Product " + std::to_string(index),
                         "1.0." + std::to_string(index),
                         "bench-signature-" + std::to_string(index)});
}

bool AddCollection(sqlite3* db, const std::string& collectionID,
                   const std::string& collectionPayloadID, int64_t time) {
  Inserter collection(db,
                      "INSERT INTO vorn_collection (collectionID, "
                      "collectionPayloadID, tsInstalled, tsModified) VALUES "
                      "(?, ?, ?, ?)");
  return collection.Insert({collectionID, collectionPayloadID}, {time, time});
}

bool AddMembership(sqlite3* db, const std::string& collectionID,
                   const std::string& payloadID, int state, int64_t time) {
  Inserter membership(db,
                      "INSERT INTO vorn_collection_payload (collectionID, "
                      "payloadID, installState, tsInstalled) VALUES (?, ?, ?, "
                      "?)");
  return membership.Insert({collectionID, payloadID}, {state, time});
}

// The schema as the library writes it, then the payloads in one transaction.
bool BuildPayloads(const std::string& file, int count) {
  std::remove(file.c_str());
  std::string folder = paths.templates;
  // The file must lie directly in the templates folder: the name is what follows the folder and
  // its slash, such as payloads-100.db.
  std::string name = file.substr(folder.size() + 1);
  {
    PcdOpenOptions options;
    options.skipFolderAccess = true;
    PcdDatabase schema(folder, name, options);
    if (schema.openStatus() != TESK_OK) return false;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  bool ok = Run(db, "PRAGMA synchronous = OFF") && Run(db, "BEGIN");
  Inserter payload(db,
                   "INSERT INTO vorn_payload (payloadID, productFamily, "
                   "productName, version, signature) VALUES (?, ?, ?, ?, ?)");
  Inserter collection(db,
                      "INSERT INTO vorn_collection (collectionID, "
                      "collectionPayloadID, tsInstalled, tsModified) VALUES "
                      "(?, ?, ?, ?)");
  Inserter membership(db,
                      "INSERT INTO vorn_collection_payload (collectionID, "
                      "payloadID, installState, tsInstalled) VALUES (?, ?, ?, "
                      "?)");
  // Older memberships first, as a machine collects them over the years.
  const int64_t start = static_cast<int64_t>(std::time(nullptr)) - count - 60;
  // An empty template gets no marker collection; BuildVariant adds it for the removable case when
  // payloads is 0.
  if (ok && count > 0) {
    ok = collection.Insert({MarkerCollectionID, MarkerCollectionPayloadID},
                           {start, start});
  }
  for (int i = 0; ok && i < count; ++i) {
    std::string payloadID = BenchPayloadID(i);
    std::string collectionID = BenchCollectionID(i);
    ok = payload.Insert({payloadID, "Bench Family",
                         "Bench Product " + std::to_string(i),
                         "1.0." + std::to_string(i),
                         "bench-signature-" + std::to_string(i)}) &&
         collection.Insert({collectionID, payloadID}, {start + i, start + i}) &&
         membership.Insert({collectionID, payloadID},
                           {kTeskStateInstalled, start + i});
    // The payloads 0, 10, 20 and so on join the marker collection as well, so 25 payloads give it
    // three members.
    if (ok && i % kMarkerShare == 0) {
      ok = membership.Insert({MarkerCollectionID, payloadID},
                             {kTeskStateInstalled, start + i});
    }
  }
  ok = ok && Run(db, "COMMIT");
  sqlite3_close(db);
  return ok;
}

// Copies the payloads template and adds the case's own rows to the copy.
bool BuildVariant(const std::string& base, const std::string& file,
                  BenchTemplate kind, int payloads, int constraints) {
  if (!CopyFile(base, file)) return false;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  // Later than every row of the base template, whose newest is at least 61 seconds older than its
  // build, so the case's own membership sorts last by tsInstalled.
  const int64_t now = static_cast<int64_t>(std::time(nullptr)) - 30;
  bool ok = Run(db, "BEGIN") && AddPayload(db, kBenchPayloadID, -1);
  if (kind == BenchTemplate::kRemovable) {
    // With payloads in the base the marker collection exists already, and inserting it again could
    // only repeat its row.
    if (ok && payloads == 0) {
      ok =
          AddCollection(db, MarkerCollectionID, MarkerCollectionPayloadID, now);
    }
    ok = ok && AddMembership(db, MarkerCollectionID, kBenchPayloadID,
                             kTeskStateInstalled, now);
  } else {
    ok = ok && AddCollection(db, kBenchCollectionID, kBenchPayloadID, now) &&
         AddMembership(db, kBenchCollectionID, kBenchPayloadID,
                       kTeskStateNotInstalled, now);
    Inserter constraint(db,
                        "INSERT INTO vorn_payload_constraint (payloadID, "
                        "payloadIDb, constraintType) VALUES (?, ?, ?)");
    // The first half conflicts, the second half upgrades.
    int conflicts = constraints / 2;
    for (int i = 0; ok && i < constraints; ++i) {
      bool conflict = i < conflicts;
      // Upgrade targets count from 0 again. With 2 payloads and 6 constraints, i = 3 and 4 name
      // the template's payloads 0 and 1, and i = 5 gives target 2, which is past the end and
      // becomes {UPGRADE-2}.
      int target = conflict ? i : i - conflicts;
      std::string targetID = conflict ? ConflictTargetID(target)
                             : target < payloads
                                 ? BenchPayloadID(target)
                                 : "{UPGRADE-" + std::to_string(target) + "}";
      ok = constraint.Insert(
          {kBenchPayloadID, targetID},
          {conflict ? kTeskConstraintConflict : kTeskConstraintUpgrade});
    }
  }
  ok = ok && Run(db, "COMMIT");
  sqlite3_close(db);
  return ok;
}

}  // namespace

// Index i uses the inputs 2i and 2i + 1, which no other index shares, so the identifiers are
// distinct and the same in every run. The text has 38 characters and fits the buffer with its
// terminator.
std::string BenchPayloadID(int index) {
  uint64_t a = Mix(static_cast<uint64_t>(index) * 2);
  uint64_t b = Mix(static_cast<uint64_t>(index) * 2 + 1);
  char text[40];
  std::snprintf(
      text, sizeof text, "{%08X-%04X-%04X-%04X-%012llX}",
      static_cast<unsigned>(a >> 32), static_cast<unsigned>((a >> 16) & 0xFFFF),
      static_cast<unsigned>(a & 0xFFFF), static_cast<unsigned>(b >> 48),
      static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
  return text;
}

std::string BenchCollectionID(int index) {
  // The offset of 2^32 keeps these inputs apart from those of BenchPayloadID, which stay below it
  // for any nonnegative int.
  uint64_t a = Mix(static_cast<uint64_t>(index) * 2 + 0x100000000ull);
  uint64_t b = Mix(static_cast<uint64_t>(index) * 2 + 0x100000001ull);
  char text[40];
  // Shifting a right by 4 leaves 60 bits, or 15 hex digits; with the 16 digits of b that makes 31.
  std::snprintf(text, sizeof text, "%015llx%016llx",
                static_cast<unsigned long long>(a >> 4),
                static_cast<unsigned long long>(b));
  return text;
}

// The letters of CONFLICT are not all hex digits, so this text can't equal an identifier from
// BenchPayloadID.
std::string ConflictTargetID(int index) {
  return "{CONFLICT-" + std::to_string(index) + "}";
}

bool BenchSetUp() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
      "/tesk-bench-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs the string's own writable buffer.
  const char* root = ::mkdtemp(&pattern[0]);
  if (root == nullptr) return false;
  // Recorded before the folders are made, so that BenchTearDown can also clean up after a setup
  // that failed halfway.
  paths.root = root;
  paths.common = paths.root + "/common";
  paths.tamrik = paths.common + "/Tamrik";
  paths.teskFolder = paths.tamrik + "/tesk";
  paths.database = paths.teskFolder + "/tesk.db";
  paths.templates = paths.root + "/templates";
  if (::mkdir(paths.common.c_str(), 0755) != 0 ||
      ::mkdir(paths.templates.c_str(), 0755) != 0) {
    return false;
  }
  return ::setenv("CommonProgramFiles", paths.common.c_str(), 1) == 0;
}

void BenchTearDown() {
  // A process that never got a temporary folder has an empty root, and nothing is removed.
  if (!paths.root.empty()) RemoveTree(paths.root);
}

const BenchPaths& Paths() { return paths; }

std::string TemplateDatabase(BenchTemplate kind, int payloads,
                             int constraints) {
  static std::map<std::tuple<int, int, int>, std::string> built;
  auto key = std::make_tuple(static_cast<int>(kind), payloads, constraints);
  auto found = built.find(key);
  if (found != built.end()) return found->second;

  std::string base =
      paths.templates + "/payloads-" + std::to_string(payloads) + ".db";
  // Kind 0 is BenchTemplate::kPayloads. All variants with the same number of payloads share this
  // base, so it is looked up under its own key with 0 constraints, whatever the caller asked for.
  if (built.find(std::make_tuple(0, payloads, 0)) == built.end()) {
    if (!BuildPayloads(base, payloads)) return "";
    built[std::make_tuple(0, payloads, 0)] = base;
  }
  if (kind == BenchTemplate::kPayloads) return base;

  std::string file =
      paths.templates + "/" +
      (kind == BenchTemplate::kRemovable ? "removable-" : "install-") +
      std::to_string(payloads) + "-" + std::to_string(constraints) + ".db";
  // A failed build is not entered in the map, so the next call with the same arguments tries
  // again.
  if (!BuildVariant(base, file, kind, payloads, constraints)) return "";
  built[key] = file;
  return file;
}

bool InstallDatabase(const std::string& templatePath) {
  // An empty path is how TemplateDatabase reports failure, so its result can be passed on
  // unchecked.
  if (templatePath.empty()) return false;
  ::mkdir(paths.tamrik.c_str(), 0755);
  ::mkdir(paths.teskFolder.c_str(), 0755);
  // A journal left by an earlier case must go, or SQLite could take it for a hot journal and roll
  // its old pages back into the new file.
  std::remove((paths.database + "-journal").c_str());
  return CopyFile(templatePath, paths.database);
}

// No connection to tesk.db may be open in the process: the pages change beneath SQLite, and
// closing this descriptor would drop the connection's POSIX locks.
bool RestoreDatabase(const std::string& templatePath) {
  int in = ::open(templatePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  // Opened without O_TRUNC, because the present contents are compared with the template and mostly
  // kept.
  int out = ::open(paths.database.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    return false;
  }
  constexpr size_t kChunk = 64 * 1024;
  // Static, so that repeated restores reuse the buffers; two threads must not restore at once.
  static std::vector<char> wanted(kChunk);
  static std::vector<char> present(kChunk);
  bool ok = true;
  bool changed = false;
  off_t offset = 0;
  for (;;) {
    ssize_t n = ::pread(in, wanted.data(), kChunk, offset);
    if (n < 0) ok = false;
    if (n <= 0) break;
    ssize_t m = ::pread(out, present.data(), static_cast<size_t>(n), offset);
    // A database shorter than the template gives a short or empty read here, and the chunk is then
    // written whole, which extends the file.
    if (m != n || std::memcmp(wanted.data(), present.data(), n) != 0) {
      if (::pwrite(out, wanted.data(), static_cast<size_t>(n), offset) != n) {
        ok = false;
        break;
      }
      changed = true;
    }
    offset += n;
  }
  struct stat info;
  // After a complete loop offset equals the template's size, so a database that grew during the
  // case is cut back to it. After an error offset may be too small, hence the test of ok.
  if (ok && ::fstat(out, &info) == 0 && info.st_size != offset) {
    ok = ::ftruncate(out, offset) == 0;
    changed = true;
  }
  // When nothing differed there is nothing to flush, and the restore costs only reads.
  if (ok && changed) ok = ::fdatasync(out) == 0;
  ::close(in);
  ::close(out);
  std::remove((paths.database + "-journal").c_str());
  return ok;
}

bool RemoveMachineFolders() {
  bool ok = RemoveTree(paths.tamrik);
  // The entry for the removed folder lived in its parent, so the parent is the folder to sync.
  SyncPath(paths.common);
  return ok;
}
