// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The write command: marker collection, membership, install state 2.
#include "commands/writepayloaddata.h"

#include "commands/marker.h"
#include "platform/platform.h"
#include "platform/runtime.h"

namespace {

// The line of a failed lookup (the step's first included) and of a payload
// that cannot be stored.
constexpr char kAddPayloadFailure[] =
    "Failed to add payload %s to collection %s";

}  // namespace

QEXTESKWritePayloadDataCommand::QEXTESKWritePayloadDataCommand(
    LogAppender& logger, const QEXString& productFamilyIn,
    const QEXString& productNameIn, const QEXString& payloadIDIn,
    const QEXString& productVersionIn, const QEXString& productSignatureIn)
    : QEXTESKSessionCommand(logger, payloadIDIn, kAddPayloadFailure,
                            "Failed to commit payload %s to collection %s"),
      productFamily(ToUtf8(productFamilyIn)),
      productName(ToUtf8(productNameIn)),
      productVersion(ToUtf8(productVersionIn)),
      productSignature(ToUtf8(productSignatureIn)) {
  OpenSession();
}

// An empty name when there is no memory for it: nothing is thrown to the
// engine.
std::string QEXTESKWritePayloadDataCommand::GetName() {
  TeskRuntimeScope scope;
  try {
    return "QEXTESKWritePayloadDataCommand";
  } catch (...) {
    return std::string();
  }
}

void QEXTESKWritePayloadDataCommand::LogOpeningLine() {
  logger.Log(kLevelOperation,
             "Adding Payload %s productName %s productFamily %s productVersion "
             "%s productSignature %s to collection %s",
             payloadID.c_str(), productName.c_str(), productFamily.c_str(),
             productVersion.c_str(), productSignature.c_str(),
             MarkerCollectionID);
}

void QEXTESKWritePayloadDataCommand::RunStep() {
  if (!FindOrAddMarkerCollection()) return;
  if (IsInstalled()) return;
  if (!AddPayload()) return;
  SetInstalled();
}

bool QEXTESKWritePayloadDataCommand::FindOrAddMarkerCollection() {
  TeskCollectionInfo info;
  TeskResult r = TeskGetCollectionInfo(session, MarkerCollectionID, &info);
  if (r == TESK_OK) {
    logger.Log(kLevelOutcome, "Collection %s already exists",
               MarkerCollectionID);
    return true;
  }
  if (r == TESK_NOT_FOUND) {
    r = TeskAddCollection(session, MarkerCollectionID,
                          MarkerCollectionPayloadID);
    if (r == TESK_OK) return true;
    FailStep("Failed to add collection %s", MarkerCollectionID);
    return false;
  }
  // A failed lookup (an I/O error, a damaged file, ...) must not pass
  // without a line.
  FailStep(kAddPayloadFailure, payloadID.c_str(), MarkerCollectionID);
  return false;
}

bool QEXTESKWritePayloadDataCommand::IsInstalled() {
  // The lookup is by the membership's key, compared exactly as the database
  // compares it, with the text that the database receives (an argument ends
  // at an embedded NUL). A failed lookup goes on like a missing member.
  int32_t state = kTeskStateNotInstalled;
  TeskResult r = TeskGetPayloadInstallState(session, MarkerCollectionID,
                                            payloadID.c_str(), &state);
  return r == TESK_OK && state == kTeskStateInstalled;
}

bool QEXTESKWritePayloadDataCommand::AddPayload() {
  const char* id = payloadID.c_str();
  TeskResult r = TeskAddPayloadToCollection(
      session, MarkerCollectionID, id, productFamily.c_str(),
      productName.c_str(), productVersion.c_str(), productSignature.c_str(),
      nullptr, nullptr);
  if (r != TESK_OK) {
    FailStep(kAddPayloadFailure, id, MarkerCollectionID);
    return false;
  }
  logger.Log(kLevelOutcome, "Successfully added payload %s to collection %s",
             id, MarkerCollectionID);
  return true;
}

void QEXTESKWritePayloadDataCommand::SetInstalled() {
  const char* id = payloadID.c_str();
  TeskResult r = TeskSetPayloadInstallState(session, MarkerCollectionID, id,
                                            kTeskStateInstalled);
  if (r != TESK_OK) {
    FailStep("Failed to set payload installState for payload %s", id);
    return;
  }
  MarkStepDone();
  logger.Log(kLevelOutcome,
             "Successfully set payload installState for payload %s", id);
}
