// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The remove command: state 0, payload removal, then the emptied marker
// collection.
#include "commands/removepayloaddata.h"

#include <cstring>
#include <new>

#include "commands/marker.h"
#include "platform/runtime.h"

namespace {

// The line of a failed lookup and of a failed removal of the payload.
constexpr char kRemoveFailure[] = "Failed to remove the TamrikCode %s";

}  // namespace

QEXTESKRemovePayloadDataCommand::QEXTESKRemovePayloadDataCommand(
    LogAppender& logger, const QEXString& payloadIDIn)
    : QEXTESKSessionCommand(
          logger, payloadIDIn, kRemoveFailure,
          "Failed to commit the removal of the TamrikCode %s") {
  OpenSession();
}

// An empty name when there is no memory for it: nothing is thrown to the
// engine.
std::string QEXTESKRemovePayloadDataCommand::GetName() {
  TeskRuntimeScope scope;
  try {
    return "QEXTESKRemovePayloadDataCommand";
  } catch (...) {
    return std::string();
  }
}

void QEXTESKRemovePayloadDataCommand::LogText(const char* text) {
  if (text == nullptr) return;
  try {
    logger.LogText(kLevelOutcome, std::string(text));
  } catch (const std::bad_alloc&) {
    // Nothing is thrown to the engine; the line is lost with the memory.
  }
}

void QEXTESKRemovePayloadDataCommand::LogOpeningLine() {
  logger.Log(kLevelOperation, "Removing Payload %s from collection %s",
             payloadID.c_str(), MarkerCollectionID);
}

void QEXTESKRemovePayloadDataCommand::RunStep() {
  if (!OnlyInMarkerCollection()) return;
  if (!RemovePayload()) return;
  RemoveEmptiedCollection();
}

bool QEXTESKRemovePayloadDataCommand::OnlyInMarkerCollection() {
  const char* id = payloadID.c_str();
  const char* const* collections = nullptr;
  TeskResult r = TeskGetCollectionsForPayload(session, kTeskStateInstalled, id,
                                              &collections);
  if (r != TESK_OK && r != TESK_NOT_FOUND) {
    // A failed lookup (busy, I/O error, a damaged file) must not pass for an
    // empty one: the payload would stay recorded without a line that says so.
    FailStep(kRemoveFailure, id);
    return false;
  }
  if (collections == nullptr || collections[0] == nullptr) {
    logger.Log(kLevelOutcome,
               "No collections found that contain the TamrikCode %s", id);
    return false;
  }
  if (collections[1] != nullptr) {
    LogText("Multiple collections contain this TamrikCode");
    return false;
  }
  if (std::strcmp(collections[0], MarkerCollectionID) != 0) return false;

  logger.Log(kLevelOutcome,
             "Only one collection contains this TamrikCode, proceeding with "
             "the removal of %s",
             id);
  return true;
}

bool QEXTESKRemovePayloadDataCommand::RemovePayload() {
  const char* id = payloadID.c_str();
  // The schema refuses to delete a membership whose state is not 0.
  TeskResult r = TeskSetPayloadInstallState(session, MarkerCollectionID, id,
                                            kTeskStateNotInstalled);
  if (r != TESK_OK) {
    FailStep("Failed to set the installed state of the TamrikCode %s", id);
    return false;
  }
  r = TeskRemovePayload(session, id);
  if (r != TESK_OK) {
    FailStep(kRemoveFailure, id);
    return false;
  }
  MarkStepDone();
  logger.Log(kLevelOutcome, "Successfully removed the TamrikCode %s", id);
  return true;
}

void QEXTESKRemovePayloadDataCommand::RemoveEmptiedCollection() {
  // Only a collection known to be empty is removed; members left end the
  // step silently. A lookup that fails leaves the collection as surely as a
  // removal that fails, and says so in the same words. Either failure leaves
  // the payload's removal pending; if it ended the step's transaction, the
  // commit fails and says so.
  TeskResult r = TeskCollectionHasPayloads(session, MarkerCollectionID);
  if (r == TESK_NOT_FOUND) {
    LogText(
        "Found no TamrikCodes in the marker collection, proceeding with the "
        "removal");
    r = TeskRemoveCollection(session, MarkerCollectionID);
    LogText(r == TESK_OK ? "Successfully removed the marker collection"
                         : "Failed to remove the collection");
  } else if (r != TESK_OK) {
    LogText("Failed to remove the collection");
  }
}
