// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Fuzzes the opening of a damaged or hostile tesk.db: the input is the whole
// file, optionally followed by a hot journal or a WAL that SQLite reads with
// it (FuzzSplitFiles). The write command records a payload and is committed, then the remove
// command removes it and is committed. Whatever the file holds: no crash, no
// sanitizer report, and every failure reaches the log as a line with a code,
// or a path that ends silently must be one that the commands' rules allow
// (the payload already recorded; installed in one other collection only).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "commands/marker.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"

namespace {

const char* const kPayload = kFuzzPayload;

bool HasFailureLine(const FuzzLogAppender& log) {
  for (const FuzzLogLine& line : log.lines) {
    if (line.level == 3 && !line.code.empty()) return true;
  }
  return false;
}

// The command's view of a list: its entries up to the first NULL.
void CutAtNull(std::vector<std::string>& entries) {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i] == "<null>") {
      entries.resize(i);
      return;
    }
  }
}

// The index of the line with the message, or -1.
int IndexOf(const FuzzLogAppender& log, const std::string& message) {
  for (size_t i = 0; i < log.lines.size(); ++i) {
    if (log.lines[i].message == message) return static_cast<int>(i);
  }
  return -1;
}

void CheckWrite(const FuzzLogAppender& log) {
  const std::string id = kPayload;
  FUZZ_CHECK(&log, !log.lines.empty() && log.lines[0].level == 5,
             "the write did not log its opening line first");
  if (HasFailureLine(log)) return;
  if (log.Contains("Successfully set payload installState for payload " + id)) {
    return;
  }
  // Silent end: only when the payload was found installed already, by the
  // command's own query (a damaged index can make other queries disagree). A
  // file that cannot even be read here leaves that open.
  std::vector<std::string> installed;
  if (!FuzzQuery("SELECT payloadID FROM vorn_collection_payload WHERE "
                 "collectionID = 'ecfdecfdecfdecfdecfdecfdecfdecf' AND "
                 "installState = 2 ORDER BY tsInstalled",
                 nullptr, &installed)) {
    return;
  }
  CutAtNull(installed);
  for (const std::string& payload : installed) {
    if (payload == id) return;
  }
  FuzzFail(&log, "the write ended without success or a failure line");
}

void CheckRemove(const FuzzLogAppender& log) {
  const std::string id = kPayload;
  FUZZ_CHECK(&log, !log.lines.empty() && log.lines[0].level == 5,
             "the remove did not log its opening line first");
  if (log.lines.size() == 1) {
    // Silent end after the opening line: the command's own query finds the
    // payload installed in one collection, not the marker one; or the file
    // cannot be read here.
    std::vector<std::string> collections;
    if (!FuzzQuery("SELECT collectionID FROM vorn_collection_payload WHERE "
                   "payloadID = ?1 AND installState = 2 ORDER BY tsInstalled",
                   kPayload, &collections)) {
      return;
    }
    CutAtNull(collections);
    FUZZ_CHECK(&log,
               collections.size() == 1 && collections[0] != MarkerCollectionID,
               "the remove ended silently on a payload it should remove "
               "(%zu collections)",
               collections.size());
    return;
  }
  int only = IndexOf(log,
                     "Only one collection contains this TamrikCode, "
                     "proceeding with the removal of " +
                         id);
  if (only >= 0) {
    FUZZ_CHECK(&log, static_cast<size_t>(only) + 1 < log.lines.size(),
               "the removal ended silently after it began");
    const FuzzLogLine& next = log.lines[only + 1];
    FUZZ_CHECK(&log,
               next.code == "DB006" ||
                   next.message == "Successfully removed the TamrikCode " + id,
               "the removal's outcome was not logged");
  }
  int empty = IndexOf(log,
                      "Found no TamrikCodes in the marker collection, "
                      "proceeding with the removal");
  if (empty >= 0) {
    FUZZ_CHECK(&log, static_cast<size_t>(empty) + 1 < log.lines.size(),
               "the collection's removal ended without a line");
    const std::string& next = log.lines[empty + 1].message;
    FUZZ_CHECK(&log,
               next == "Successfully removed the marker collection" ||
                   next == "Failed to remove the collection",
               "the collection's removal was not reported");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzSetUp();
  FuzzShortenSqlBounds();
  FuzzWriteFiles(FuzzSplitFiles(data, size));

  const std::vector<QEXString> writeArguments = {
      ToUtf16("Family"), ToUtf16("Name"), ToUtf16(kPayload), ToUtf16("1.0"),
      ToUtf16("signature")};
  FuzzLogAppender writeLog;
  FUZZ_CHECK(
      &writeLog,
      FuzzRunCommand(0, writeArguments, FuzzEnding::kCommit, writeLog) == 0,
      "the write factory failed");
  CheckWrite(writeLog);

  FuzzLogAppender removeLog;
  FUZZ_CHECK(&removeLog,
             FuzzRunCommand(1, {ToUtf16(kPayload)}, FuzzEnding::kCommit,
                            removeLog) == 0,
             "the remove factory failed");
  CheckRemove(removeLog);
  return 0;
}
