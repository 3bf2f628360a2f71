// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The counting and failing file-system layer: every method passes through to
// the default layer that was registered before it, after one check that
// counts the call and decides whether it fails.
#include "tests/support/faultvfs.h"

#include <sqlite3.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace faultvfs {

namespace {

// A file of this layer: the header that SQLite sees, followed by the file
// of the default layer.
struct FaultFile {
  // Comes first, so the sqlite3_file pointer that SQLite passes to every file method can be cast
  // to a FaultFile pointer and back.
  sqlite3_file base;
  // Points into the same block of memory, kRealOffset bytes after this header. SQLite allocates
  // that block from szOsFile, so nothing here is freed separately.
  sqlite3_file* real;
  // SQLite keeps the name valid until xClose; null for a temporary file.
  const char* path;
};

// The default layer's file sits past the header, 8-byte aligned.
constexpr int kRealOffset =
    static_cast<int>((sizeof(FaultFile) + 7) & ~static_cast<size_t>(7));

// What all connections of the process share. The mutex guards the fields of the run; the file
// methods release it before they call the default layer, so slow file work does not happen under
// it.
struct State {
  std::mutex mutex;
  sqlite3_vfs* real = nullptr;
  // SQLite keeps a pointer to this structure once it is registered, so it has to live as long as
  // the process, which the static in TheState ensures.
  sqlite3_vfs vfs;
  bool running = false;
  RunPlan plan;
  CallCounts counts{};
  bool fired = false;
  // Set by the cut in Enter and cleared by StartRun and EndRun; while it is set, no counted call
  // reaches the default layer.
  bool powerOff = false;
  // Each file written since its last completed sync: its contents then.
  std::map<std::string, std::string> unsynced;
};

State& TheState() {
  static State state;
  return state;
}

// Counts a call of the method and returns SQLITE_OK to let it run, or the
// error that it fails with.
int Enter(Method method) {
  // With failMethod kWrite and failAt 3, the first two writes return SQLITE_OK, the third raises
  // the count to 3 and returns failCode, and the fourth runs again because its count no longer
  // matches.
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.running) return SQLITE_OK;
  // Comes before the count, so calls after the cut fail without being counted. The first entry of
  // MethodErrors is used because the second may be 0, which is SQLITE_OK.
  if (s.powerOff) return MethodErrors(method)[0];
  unsigned long n = ++s.counts[static_cast<int>(method)];
  if (!s.fired && s.plan.failAt != 0 && method == s.plan.failMethod &&
      n == s.plan.failAt) {
    s.fired = true;
    return s.plan.failCode;
  }
  // Does not look at fired, so a fault earlier in the run does not stop a later cut. If one sync
  // is chosen for both, the fault above returns first and the count then moves past powerCutAt, so
  // no cut follows.
  if (method == Method::kSync && s.plan.powerCutAt != 0 &&
      n == s.plan.powerCutAt) {
    s.fired = true;
    s.powerOff = true;
    return SQLITE_IOERR_FSYNC;
  }
  return SQLITE_OK;
}

// Old contents are needed only when the plan has a power cut. Other runs skip the reading of whole
// files before a write.
bool Tracking() {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.running && (s.plan.powerCutAt != 0 || s.plan.powerCutAtEnd);
}

// The whole contents of an open file of the default layer; false when they
// cannot be read.
bool ReadContents(sqlite3_file* real, std::string& contents) {
  sqlite3_int64 size = 0;
  // Calls the default layer's methods directly, not through Enter, so this extra reading neither
  // changes the counts nor triggers a fault.
  if (real->pMethods->xFileSize(real, &size) != SQLITE_OK) return false;
  contents.assign(static_cast<size_t>(size), '\0');
  if (size == 0) return true;
  // A short read returns an error code of its own and so counts as a failure here.
  return real->pMethods->xRead(real, &contents[0], static_cast<int>(size), 0) ==
         SQLITE_OK;
}

// Before a file's first change since its last sync: keeps the contents that
// the sync left, which a power cut brings back.
void RememberSynced(FaultFile* file) {
  if (file->path == nullptr || !Tracking()) return;
  State& s = TheState();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // The oldest contents must win. If a synced file holds "AAAA" and two writes turn it into
    // "BAAA" and then "BBAA", only the first write stores an entry, and a cut brings back "AAAA".
    if (s.unsynced.count(file->path) != 0) return;
  }
  std::string contents;
  if (!ReadContents(file->real, contents)) return;
  std::lock_guard<std::mutex> lock(s.mutex);
  // The key is a copy of the name, so the entry outlives the closing of the file, which is not a
  // sync. A file created during the run is stored as empty text and is later cut to length 0, not
  // removed.
  s.unsynced.emplace(file->path, contents);
}

// Once the entry is gone, the next write or truncation of the file stores its contents afresh.
// Temporary files have a null name and were never stored.
void ForgetSynced(const char* path) {
  if (path == nullptr) return;
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.unsynced.erase(path);
}

// Writes the contents back into the file through the default layer.
bool Restore(const std::string& path, const std::string& contents) {
  sqlite3_vfs* real = TheState().real;
  // The vector starts out zeroed, so pMethods is null until xOpen sets it; the check after a
  // failed open relies on that.
  std::vector<char> storage(static_cast<size_t>(real->szOsFile) + 8);
  sqlite3_file* file = reinterpret_cast<sqlite3_file*>(storage.data());
  int outFlags = 0;
  // Opens without SQLITE_OPEN_CREATE, so a file that has disappeared is not made again and the
  // restore reports false.
  if (real->xOpen(real, path.c_str(), file,
                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_MAIN_DB,
                  &outFlags) != SQLITE_OK) {
    if (file->pMethods != nullptr) file->pMethods->xClose(file);
    return false;
  }
  // Cuts off what was appended since the sync, before the old bytes go back over the rest. With
  // 4096 bytes stored and a file grown to 8192, the file is cut to 4096 and then written from
  // offset 0.
  bool ok = file->pMethods->xTruncate(
                file, static_cast<sqlite3_int64>(contents.size())) == SQLITE_OK;
  if (ok && !contents.empty()) {
    ok = file->pMethods->xWrite(file, contents.data(),
                                static_cast<int>(contents.size()),
                                0) == SQLITE_OK;
  }
  ok = ok && file->pMethods->xSync(file, SQLITE_SYNC_NORMAL) == SQLITE_OK;
  // The close stands first in the condition so that it also runs after a failed step.
  return file->pMethods->xClose(file) == SQLITE_OK && ok;
}

sqlite3_file* Real(sqlite3_file* file) {
  return reinterpret_cast<FaultFile*>(file)->real;
}

// Neither counted nor failed, even after a power cut, so connections can still close their files
// before EndRun writes to them.
int FileClose(sqlite3_file* file) {
  sqlite3_file* real = Real(file);
  return real->pMethods->xClose(real);
}

int FileRead(sqlite3_file* file, void* buffer, int amount,
             sqlite3_int64 offset) {
  int rc = Enter(Method::kRead);
  if (rc != SQLITE_OK) return rc;
  sqlite3_file* real = Real(file);
  return real->pMethods->xRead(real, buffer, amount, offset);
}

int FileWrite(sqlite3_file* file, const void* buffer, int amount,
              sqlite3_int64 offset) {
  int rc = Enter(Method::kWrite);
  if (rc != SQLITE_OK) return rc;
  // Has to come after Enter, so that a failed write stores nothing, and before xWrite, while the
  // file still has its old contents.
  RememberSynced(reinterpret_cast<FaultFile*>(file));
  sqlite3_file* real = Real(file);
  return real->pMethods->xWrite(real, buffer, amount, offset);
}

int FileTruncate(sqlite3_file* file, sqlite3_int64 size) {
  int rc = Enter(Method::kTruncate);
  if (rc != SQLITE_OK) return rc;
  // Truncation loses bytes just as a write does, so it needs the same copy first.
  RememberSynced(reinterpret_cast<FaultFile*>(file));
  sqlite3_file* real = Real(file);
  return real->pMethods->xTruncate(real, size);
}

int FileSync(sqlite3_file* file, int flags) {
  int rc = Enter(Method::kSync);
  if (rc != SQLITE_OK) return rc;
  sqlite3_file* real = Real(file);
  rc = real->pMethods->xSync(real, flags);
  // Only a sync that the default layer completed makes the new contents lasting. When Enter fails
  // the sync, the entry stays and a power cut still brings the old contents back.
  if (rc == SQLITE_OK) ForgetSynced(reinterpret_cast<FaultFile*>(file)->path);
  return rc;
}

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  int rc = Enter(Method::kFileSize);
  if (rc != SQLITE_OK) return rc;
  sqlite3_file* real = Real(file);
  return real->pMethods->xFileSize(real, size);
}

int FileLock(sqlite3_file* file, int level) {
  int rc = Enter(Method::kLock);
  if (rc != SQLITE_OK) return rc;
  sqlite3_file* real = Real(file);
  return real->pMethods->xLock(real, level);
}

int FileUnlock(sqlite3_file* file, int level) {
  int rc = Enter(Method::kUnlock);
  // Only a release that keeps the read lock can fail to take it again.
  if (rc == SQLITE_IOERR_RDLOCK && level != SQLITE_LOCK_SHARED) {
    // A plan with SQLITE_IOERR_RDLOCK thus returns that code for an unlock to SQLITE_LOCK_SHARED,
    // but SQLITE_IOERR_UNLOCK for one to SQLITE_LOCK_NONE.
    rc = SQLITE_IOERR_UNLOCK;
  }
  if (rc != SQLITE_OK) return rc;
  sqlite3_file* real = Real(file);
  return real->pMethods->xUnlock(real, level);
}

// This and the file methods below pass straight through without Enter: they are not counted and
// still work after a power cut.
int FileCheckReservedLock(sqlite3_file* file, int* result) {
  sqlite3_file* real = Real(file);
  return real->pMethods->xCheckReservedLock(real, result);
}

int FileControl(sqlite3_file* file, int op, void* argument) {
  sqlite3_file* real = Real(file);
  return real->pMethods->xFileControl(real, op, argument);
}

int FileSectorSize(sqlite3_file* file) {
  sqlite3_file* real = Real(file);
  return real->pMethods->xSectorSize(real);
}

int FileDeviceCharacteristics(sqlite3_file* file) {
  sqlite3_file* real = Real(file);
  return real->pMethods->xDeviceCharacteristics(real);
}

int FileShmMap(sqlite3_file* file, int region, int size, int extend,
               void volatile** memory) {
  sqlite3_file* real = Real(file);
  // kFileMethods announces version 3 whatever the default layer offers, so each shared-memory
  // method checks here first; a version 1 table has no such pointers to call.
  if (real->pMethods->iVersion < 2) return SQLITE_IOERR_SHMMAP;
  return real->pMethods->xShmMap(real, region, size, extend, memory);
}

int FileShmLock(sqlite3_file* file, int offset, int n, int flags) {
  sqlite3_file* real = Real(file);
  if (real->pMethods->iVersion < 2) return SQLITE_IOERR_SHMLOCK;
  return real->pMethods->xShmLock(real, offset, n, flags);
}

void FileShmBarrier(sqlite3_file* file) {
  sqlite3_file* real = Real(file);
  if (real->pMethods->iVersion >= 2) real->pMethods->xShmBarrier(real);
}

int FileShmUnmap(sqlite3_file* file, int deleteFlag) {
  sqlite3_file* real = Real(file);
  if (real->pMethods->iVersion < 2) return SQLITE_OK;
  return real->pMethods->xShmUnmap(real, deleteFlag);
}

// Without memory mapping below, SQLite reads through xRead instead.
int FileFetch(sqlite3_file* file, sqlite3_int64 offset, int amount,
              void** pointer) {
  sqlite3_file* real = Real(file);
  if (real->pMethods->iVersion < 3) {
    *pointer = nullptr;
    return SQLITE_OK;
  }
  // Pages that SQLite gets this way do not pass through FileRead, so they are missing from the
  // xRead count.
  return real->pMethods->xFetch(real, offset, amount, pointer);
}

int FileUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* pointer) {
  sqlite3_file* real = Real(file);
  if (real->pMethods->iVersion < 3) return SQLITE_OK;
  return real->pMethods->xUnfetch(real, offset, pointer);
}

// Version 3 tells SQLite that the table includes the shared-memory methods (from version 2) and
// the fetch methods (from version 3). The entries are positional and must keep the order of
// sqlite3_io_methods.
const sqlite3_io_methods kFileMethods = {
    3,
    FileClose,
    FileRead,
    FileWrite,
    FileTruncate,
    FileSync,
    FileSize,
    FileLock,
    FileUnlock,
    FileCheckReservedLock,
    FileControl,
    FileSectorSize,
    FileDeviceCharacteristics,
    FileShmMap,
    FileShmLock,
    FileShmBarrier,
    FileShmUnmap,
    FileFetch,
    FileUnfetch,
};

int VfsOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags,
            int* outFlags) {
  FaultFile* fault = reinterpret_cast<FaultFile*>(file);
  // SQLite calls xClose after an open only if pMethods is set. Clearing it first means that an
  // open failed by Enter is not closed through a real file that was never set up.
  fault->base.pMethods = nullptr;
  int rc = Enter(Method::kOpen);
  if (rc != SQLITE_OK) return rc;
  fault->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) +
                                                kRealOffset);
  fault->path = name;
  sqlite3_vfs* real = TheState().real;
  rc = real->xOpen(real, name, fault->real, flags, outFlags);
  // Only a file that the layer below opened is closed through it later.
  if (fault->real->pMethods != nullptr) fault->base.pMethods = &kFileMethods;
  return rc;
}

int VfsDelete(sqlite3_vfs*, const char* name, int syncDir) {
  int rc = Enter(Method::kDelete);
  if (rc != SQLITE_OK) return rc;
  sqlite3_vfs* real = TheState().real;
  rc = real->xDelete(real, name, syncDir);
  // A removed file stays removed; what it held before no longer matters.
  if (rc == SQLITE_OK) ForgetSynced(name);
  return rc;
}

int VfsAccess(sqlite3_vfs*, const char* name, int flags, int* result) {
  int rc = Enter(Method::kAccess);
  // The caller gets a defined result, "not there", along with the error.
  if (rc != SQLITE_OK) {
    *result = 0;
    return rc;
  }
  sqlite3_vfs* real = TheState().real;
  return real->xAccess(real, name, flags, result);
}

}  // namespace

const char* MethodName(Method method) {
  switch (method) {
    case Method::kOpen:
      return "xOpen";
    case Method::kDelete:
      return "xDelete";
    case Method::kAccess:
      return "xAccess";
    case Method::kRead:
      return "xRead";
    case Method::kWrite:
      return "xWrite";
    case Method::kTruncate:
      return "xTruncate";
    case Method::kSync:
      return "xSync";
    case Method::kFileSize:
      return "xFileSize";
    case Method::kLock:
      return "xLock";
    case Method::kUnlock:
      return "xUnlock";
  }
  return "?";
}

// Knows every non-zero code that MethodErrors lists for the methods; a code added there needs a
// case here, or it shows as "?".
const char* ErrorName(int code) {
  switch (code) {
    case SQLITE_CANTOPEN:
      return "SQLITE_CANTOPEN";
    case SQLITE_FULL:
      return "SQLITE_FULL";
    case SQLITE_IOERR_DELETE:
      return "SQLITE_IOERR_DELETE";
    case SQLITE_IOERR_ACCESS:
      return "SQLITE_IOERR_ACCESS";
    case SQLITE_IOERR_READ:
      return "SQLITE_IOERR_READ";
    case SQLITE_IOERR_WRITE:
      return "SQLITE_IOERR_WRITE";
    case SQLITE_IOERR_TRUNCATE:
      return "SQLITE_IOERR_TRUNCATE";
    case SQLITE_IOERR_FSYNC:
      return "SQLITE_IOERR_FSYNC";
    case SQLITE_IOERR_FSTAT:
      return "SQLITE_IOERR_FSTAT";
    case SQLITE_IOERR_LOCK:
      return "SQLITE_IOERR_LOCK";
    case SQLITE_IOERR_UNLOCK:
      return "SQLITE_IOERR_UNLOCK";
    case SQLITE_IOERR_RDLOCK:
      return "SQLITE_IOERR_RDLOCK";
  }
  return "?";
}

// The first entry must be a real error for each method, since Enter returns it for every call
// after a power cut.
std::array<int, 2> MethodErrors(Method method) {
  switch (method) {
    case Method::kOpen:
      return {SQLITE_CANTOPEN, SQLITE_FULL};
    case Method::kDelete:
      return {SQLITE_IOERR_DELETE, 0};
    case Method::kAccess:
      return {SQLITE_IOERR_ACCESS, 0};
    case Method::kRead:
      return {SQLITE_IOERR_READ, 0};
    case Method::kWrite:
      return {SQLITE_IOERR_WRITE, SQLITE_FULL};
    case Method::kTruncate:
      return {SQLITE_IOERR_TRUNCATE, SQLITE_FULL};
    case Method::kSync:
      return {SQLITE_IOERR_FSYNC, SQLITE_FULL};
    case Method::kFileSize:
      return {SQLITE_IOERR_FSTAT, 0};
    case Method::kLock:
      return {SQLITE_IOERR_LOCK, 0};
    case Method::kUnlock:
      return {SQLITE_IOERR_UNLOCK, SQLITE_IOERR_RDLOCK};
  }
  return {SQLITE_IOERR, 0};
}

bool Install() {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  // A second call must stop here: the default layer would by then be this one, and wrapping it in
  // itself would make each call recurse without end.
  if (s.real != nullptr) return true;
  sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
  if (real == nullptr) return false;
  // The other methods (path names, randomness, time, ...) are the default
  // layer's own, called with this layer's copy of its fields.
  s.vfs = *real;
  s.vfs.pNext = nullptr;
  s.vfs.zName = "faultvfs";
  // SQLite allocates this many bytes per open file: the header plus the default layer's own file.
  // With 8-byte pointers the header takes 24 bytes, already a multiple of 8, so the real file
  // starts at byte 24.
  s.vfs.szOsFile = kRealOffset + real->szOsFile;
  s.vfs.xOpen = VfsOpen;
  s.vfs.xDelete = VfsDelete;
  s.vfs.xAccess = VfsAccess;
  if (sqlite3_vfs_register(&s.vfs, 1) != SQLITE_OK) return false;
  // Set only after the registration succeeded, so a failed Install can be tried again.
  s.real = real;
  return true;
}

void StartRun(const RunPlan& plan) {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.plan = plan;
  s.counts.fill(0);
  s.fired = false;
  s.powerOff = false;
  // Writes outside a run are not tracked, so whatever a file holds at its first write in this run
  // counts as its synced contents.
  s.unsynced.clear();
  s.running = true;
}

bool EndRun(CallCounts* counts) {
  State& s = TheState();
  std::map<std::string, std::string> lost;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.running = false;
    if (counts != nullptr) *counts = s.counts;
    // Moves the stored contents out under the lock, so the files are restored after it is
    // released. Without a cut, lost stays empty and the files keep what was written.
    if (s.powerOff || s.plan.powerCutAtEnd) lost.swap(s.unsynced);
    s.unsynced.clear();
    s.powerOff = false;
  }
  bool restored = true;
  for (const auto& file : lost) {
    // Restore stands before the && so that every file is tried even after one has failed.
    restored = Restore(file.first, file.second) && restored;
  }
  return restored;
}

// Keeps its answer after EndRun, until the next StartRun clears it.
bool Fired() {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.fired;
}

}  // namespace faultvfs
