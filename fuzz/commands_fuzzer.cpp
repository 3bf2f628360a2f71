// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Fuzzes the two commands' arguments through the factory, on a fresh tesk.db
// for every input. Input layout: one control byte, then little-endian UTF-16
// code units split at each U+FFFF into at most five arguments (the fifth takes
// the rest, missing ones are empty):
//   bits 0-1  what the database holds before: nothing; the payload installed
//             in the marker collection; installed there and in another
//             collection; a member of the marker collection with state 0
//             beside another installed payload
//   bits 2-3  the write command: commit, rollback, destroy only, or not run
//   bits 4-5  the remove command: commit, rollback, destroy only, or not run
//   bit 6     also call the factory with a wrong number of arguments
//   bit 7     the remove command gets the fifth argument instead of the third
// Whatever the arguments: no crash, no failure logged on this healthy database,
// the schema intact, the rows consistent, and the payload where the commands'
// rules put it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "commands/marker.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"
#include "teskdb/teskdb.h"

namespace {

// Names of the prepared rows. They hold a byte that ToUtf8 never produces, so
// no argument can name them.
const char kOtherCollection[] = "other\xFF";
const char kOtherCollectionPayload[] = "{other\xFF}";
const char kKeptPayload[] = "kept\xFF";

enum Prepared { kNothing = 0, kInstalled, kInstalledTwice, kMemberWithState0 };

// What the model knows of the fuzzed payload in the database.
struct Model {
  bool markerExists = false;
  int markerState = -1;  // -1: no member
  bool inOther = false;  // installed in the other collection
  bool otherMemberInMarker = false;
  bool payloadRow = false;
  std::vector<std::string> description;  // empty: the prepared one
};

void Require(bool condition, const FuzzLogAppender* log, const char* what) {
  FUZZ_CHECK(log, condition, "%s", what);
}

void RequireOk(TeskResult r, const char* what) {
  FUZZ_CHECK(nullptr, r == TESK_OK, "%s gave %d", what, r);
}

// Puts the prepared rows into the database through the library and commits.
Model Prepare(int prepared, const char* id) {
  Model model;
  if (prepared == kNothing) return model;
  TeskSession* session = nullptr;
  RequireOk(TeskOpenSession(&session, false), "TeskOpenSession");
  RequireOk(
      TeskAddCollection(session, MarkerCollectionID, MarkerCollectionPayloadID),
      "TeskAddCollection");
  RequireOk(TeskAddPayloadToCollection(session, MarkerCollectionID, id, "pf",
                                       "pn", "pv", "ps", nullptr, nullptr),
            "TeskAddPayloadToCollection");
  model.markerExists = true;
  model.payloadRow = true;
  if (prepared == kMemberWithState0) {
    RequireOk(
        TeskAddPayloadToCollection(session, MarkerCollectionID, kKeptPayload,
                                   "kf", "kn", "kv", "ks", nullptr, nullptr),
        "TeskAddPayloadToCollection");
    RequireOk(TeskSetPayloadInstallState(session, MarkerCollectionID,
                                         kKeptPayload, kTeskStateInstalled),
              "TeskSetPayloadInstallState");
    model.markerState = kTeskStateNotInstalled;
    model.otherMemberInMarker = true;
  } else {
    RequireOk(TeskSetPayloadInstallState(session, MarkerCollectionID, id,
                                         kTeskStateInstalled),
              "TeskSetPayloadInstallState");
    model.markerState = kTeskStateInstalled;
  }
  if (prepared == kInstalledTwice) {
    RequireOk(
        TeskAddCollection(session, kOtherCollection, kOtherCollectionPayload),
        "TeskAddCollection");
    RequireOk(TeskAddPayloadToCollection(session, kOtherCollection, id, "pf",
                                         "pn", "pv", "ps", nullptr, nullptr),
              "TeskAddPayloadToCollection");
    RequireOk(TeskSetPayloadInstallState(session, kOtherCollection, id,
                                         kTeskStateInstalled),
              "TeskSetPayloadInstallState");
    model.inOther = true;
  }
  RequireOk(TeskCommit(session), "TeskCommit");
  RequireOk(TeskCloseSession(session), "TeskCloseSession");
  return model;
}

FuzzEnding EndingOf(int bits) {
  return bits == 0   ? FuzzEnding::kCommit
         : bits == 1 ? FuzzEnding::kRollback
                     : FuzzEnding::kDestroyOnly;
}

// The text up to the first NUL: what the command hands to the database.
std::string AsStored(const std::string& text) {
  return std::string(text.c_str());
}

void CheckNoFailureLogged(const FuzzLogAppender& log) {
  for (const FuzzLogLine& line : log.lines) {
    FUZZ_CHECK(&log, line.level != 3 && line.code.empty(),
               "a failure was logged on a healthy database: %s %s",
               line.code.c_str(), line.message.c_str());
  }
}

void CheckModel(const Model& model, const std::string& id,
                const FuzzLogAppender& log) {
  FuzzCheckDatabase(&log);
  const char* payload = id.c_str();
  FUZZ_CHECK(&log,
             FuzzInstallState(MarkerCollectionID, payload) == model.markerState,
             "state in the marker collection is %d, expected %d",
             FuzzInstallState(MarkerCollectionID, payload), model.markerState);
  FUZZ_CHECK(&log,
             FuzzCollectionExists(MarkerCollectionID) ==
                 static_cast<int>(model.markerExists),
             "marker collection exists: %d, expected %d",
             FuzzCollectionExists(MarkerCollectionID), model.markerExists);
  FUZZ_CHECK(&log,
             FuzzPayloadExists(payload) == static_cast<int>(model.payloadRow),
             "payload row exists: %d, expected %d", FuzzPayloadExists(payload),
             model.payloadRow);
  int otherState = FuzzInstallState(kOtherCollection, payload);
  FUZZ_CHECK(&log, otherState == (model.inOther ? kTeskStateInstalled : -1),
             "state in the other collection is %d", otherState);
  if (model.otherMemberInMarker) {
    Require(FuzzInstallState(MarkerCollectionID, kKeptPayload) ==
                kTeskStateInstalled,
            &log, "the other member of the marker collection is gone");
  }
  if (model.payloadRow) {
    std::vector<std::string> expected =
        model.description.empty()
            ? std::vector<std::string>{"pf", "pn", "pv", "ps"}
            : model.description;
    Require(FuzzPayloadRow(payload) == expected, &log,
            "the payload row holds another description");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FuzzSetUp();
  const int control = data[0];

  std::vector<QEXString> arguments(5);
  size_t field = 0;
  for (size_t i = 1; i + 1 < size; i += 2) {
    char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0xFFFF && field < 4) {
      ++field;
    } else {
      arguments[field] += unit;
    }
  }
  std::string narrow[5];
  for (int i = 0; i < 5; ++i) narrow[i] = ToUtf8(arguments[i]);
  const std::string id = AsStored(narrow[2]);
  const QEXString& removeArgument =
      (control & 0x80) ? arguments[4] : arguments[2];
  const std::string removeID =
      AsStored((control & 0x80) ? narrow[4] : narrow[2]);

  const std::string& pristine = FuzzPristineDatabase();
  FuzzWriteDatabase(reinterpret_cast<const uint8_t*>(pristine.data()),
                    pristine.size());

  Model model = Prepare(control & 3, id.c_str());
  FuzzLogAppender log;

  if (control & 0x40) {
    std::vector<QEXString> wrong(arguments.begin(), arguments.begin() + 4);
    FUZZ_CHECK(&log, FuzzRunCommand(0, wrong, FuzzEnding::kCommit, log) == 4,
               "the write factory took four arguments");
    wrong.push_back(arguments[4]);
    wrong.push_back(arguments[4]);
    FUZZ_CHECK(&log, FuzzRunCommand(1, wrong, FuzzEnding::kCommit, log) == 4,
               "the remove factory took six arguments");
    FUZZ_CHECK(&log,
               log.lines.size() == 2 && log.lines[0].code == "DS014" &&
                   log.lines[1].code == "DS014",
               "wrong argument counts were not logged as DS014");
    log.lines.clear();
  }

  const int writeBits = (control >> 2) & 3;
  if (writeBits != 3) {
    FUZZ_CHECK(&log,
               FuzzRunCommand(0, arguments, EndingOf(writeBits), log) == 0,
               "the write factory failed");
    // Destroying without a commit commits what is pending.
    if (EndingOf(writeBits) != FuzzEnding::kRollback) {
      bool recorded = model.markerState == kTeskStateInstalled;
      model.markerExists = true;
      model.markerState = kTeskStateInstalled;
      model.payloadRow = true;
      if (!recorded) {
        model.description = {AsStored(narrow[0]), AsStored(narrow[1]),
                             AsStored(narrow[3]), AsStored(narrow[4])};
      }
    }
    CheckNoFailureLogged(log);
    CheckModel(model, id, log);
  }

  const int removeBits = (control >> 4) & 3;
  if (removeBits != 3) {
    log.lines.clear();
    FUZZ_CHECK(
        &log,
        FuzzRunCommand(1, {removeArgument}, EndingOf(removeBits), log) == 0,
        "the remove factory failed");
    bool same = removeID == id;
    bool installedHere = same && model.markerState == kTeskStateInstalled;
    if (!installedHere) {
      Require(log.Contains("No collections found that contain the TamrikCode " +
                           removeID),
              &log, "an absent payload was not reported");
    } else if (model.inOther) {
      Require(log.Contains("Multiple collections contain this TamrikCode"),
              &log, "the second collection was not reported");
    } else {
      Require(log.Contains("Successfully removed the TamrikCode " + removeID),
              &log, "the removal was not reported");
      if (EndingOf(removeBits) != FuzzEnding::kRollback) {
        model.markerState = -1;
        model.payloadRow = false;
        model.description.clear();
        if (!model.otherMemberInMarker) model.markerExists = false;
      }
    }
    CheckNoFailureLogged(log);
    CheckModel(model, id, log);
  }
  return 0;
}
