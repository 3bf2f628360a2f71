// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The log entries that the factory and the two commands are expected to make,
// spelled out here on their own so that a changed text in the plug-in shows.
#pragma once

#include <string>

#include "tests/support/recordinglogger.h"

namespace expect {

// The collection ID that the messages below contain. As an inline variable it is one object for
// all test sources that include the header.
inline const std::string kMarker = "ecfdecfdecfdecfdecfdecfdecfdecf";
inline const std::string kMarkerPayload =
    "{ECFDECFD-ECFD-ECFD-ECFD-ECFDECFDECFD}";

// Text, Plain and Coded fill LogEntry in the order kind, level, code, message. Text and Plain
// differ in nothing but the kind, so a test can tell which logging call was made, even for equal
// wording.
inline LogEntry Text(int level, const std::string& text) {
  return LogEntry{LogKind::kLogText, level, "", text};
}
inline LogEntry Plain(int level, const std::string& message) {
  return LogEntry{LogKind::kLog, level, "", message};
}
// The code is a field of its own and is not repeated in the message text.
inline LogEntry Coded(int level, const std::string& code,
                      const std::string& message) {
  return LogEntry{LogKind::kLogWithCode, level, code, message};
}

// The factory.
inline LogEntry BadIndex() {
  // BadIndex and BadCount share the code and the wording; what differs is the ending in brackets,
  // so the error number there matters.
  return Coded(2, "DS014",
               "Installer package might be corrupt. Re-download the installer "
               "and then try again (GetCommand - error: 3)");
}
// name: "CoexistenceProducts" or "RemoveCoexistenceProducts".
inline LogEntry BadCount(const std::string& name) {
  // BadCount("CoexistenceProducts") ends in "(CoexistenceProducts - error: 4)".
  return Coded(2, "DS014",
               "Installer package might be corrupt. Re-download the installer "
               "and then try again (" +
                   name + " - error: 4)");
}
inline LogEntry NoMemory(const std::string& name) {
  return Coded(2, "DW070",
               "Your system may be running low on memory. Please close all "
               "applications, restart the system and then try again (" +
                   name + " - error: 6)");
}

// Both commands.
inline LogEntry NoSession(const std::string& id) {
  // Speaks of adding a payload for both commands. It begins like AddFailed but has the code DB007
  // and a longer ending, so the two do not match each other.
  return Coded(3, "DB007",
               "Failed to add payload " + id + " to collection " + kMarker +
                   ", tesk session uninitialized");
}
inline LogEntry RollingBack(const std::string& id) {
  return Plain(5, "Rolling back Tarvo Coexistence operation for payload " + id);
}

// The write command.
inline LogEntry Adding(const std::string& id,
                       const std::string& family = "Family",
                       const std::string& name = "Product",
                       const std::string& version = "1.0",
                       const std::string& signature = "sig") {
  // The parameters take the family before the name, while the message gives the name first.
  // Adding("X", "F", "P") yields "productName P productFamily F"; swapped arguments still compile.
  return Plain(5, "Adding Payload " + id + " productName " + name +
                      " productFamily " + family + " productVersion " +
                      version + " productSignature " + signature +
                      " to collection " + kMarker);
}
inline LogEntry CollectionAddFailed() {
  return Coded(3, "DB006", "Failed to add collection " + kMarker);
}
inline LogEntry CollectionExists() {
  // A plain entry at level 4 without a code, unlike CollectionAddFailed, which is coded at level
  // 3.
  return Plain(4, "Collection " + kMarker + " already exists");
}
inline LogEntry AddFailed(const std::string& id) {
  // The same level and code as WriteCommitFailed; only "add" against "commit" in the text tells
  // the two failures apart.
  return Coded(3, "DB006",
               "Failed to add payload " + id + " to collection " + kMarker);
}
inline LogEntry Added(const std::string& id) {
  return Plain(
      4, "Successfully added payload " + id + " to collection " + kMarker);
}
inline LogEntry StateFailed(const std::string& id) {
  return Coded(3, "DB006",
               "Failed to set payload installState for payload " + id);
}
inline LogEntry StateSet(const std::string& id) {
  return Plain(4, "Successfully set payload installState for payload " + id);
}
inline LogEntry WriteCommitFailed(const std::string& id) {
  return Coded(3, "DB006",
               "Failed to commit payload " + id + " to collection " + kMarker);
}

// The remove command.
inline LogEntry Removing(const std::string& id) {
  return Plain(5, "Removing Payload " + id + " from collection " + kMarker);
}
inline LogEntry NoCollections(const std::string& id) {
  // The ID follows the word TamrikCode here, where the entries of the write command say payload.
  return Plain(4, "No collections found that contain the TamrikCode " + id);
}
inline LogEntry MultipleCollections() {
  // Contains no ID and is of the Text kind, while its counterpart OnlyOneCollection is Plain and
  // ends with the ID.
  return Text(4, "Multiple collections contain this TamrikCode");
}
inline LogEntry OnlyOneCollection(const std::string& id) {
  return Plain(4,
               "Only one collection contains this TamrikCode, proceeding with "
               "the removal of " +
                   id);
}
inline LogEntry RemovedPayload(const std::string& id) {
  return Plain(4, "Successfully removed the TamrikCode " + id);
}
inline LogEntry MarkerEmpty() {
  // The compiler joins neighbouring literals without adding anything, so the space at the end of a
  // piece is part of the expected text.
  return Text(4,
              "Found no TamrikCodes in the marker collection, proceeding with "
              "the removal");
}
inline LogEntry MarkerRemoved() {
  return Text(4, "Successfully removed the marker collection");
}
inline LogEntry RemoveCommitFailed(const std::string& id) {
  // Names neither the collection nor the marker, unlike WriteCommitFailed, though level and code
  // are the same.
  return Coded(3, "DB006",
               "Failed to commit the removal of the TamrikCode " + id);
}

}  // namespace expect
