// SPDX-License-Identifier: MIT
// The session, commit and rollback of the two installer commands.
#include "commands/sessioncommand.h"

#include "commands/marker.h"
#include "platform/platform.h"

QEXTESKSessionCommand::QEXTESKSessionCommand(LogAppender& logger,
                                             const QEXString& payloadIDIn,
                                             const char* commitFailureFormatIn)
    : QEXCommand(logger),
      payloadID(ToUtf8(payloadIDIn)),
      session(nullptr),
      commitFailureFormat(commitFailureFormatIn),
      hasChanges(false),
      stepPending(false) {}

QEXTESKSessionCommand::~QEXTESKSessionCommand() {
  if (session == nullptr) return;
  // The engine's logger outlives its commands; nothing may leave a
  // destructor.
  if (stepPending) {
    try {
      CommitStep();
    } catch (...) {
    }
  }
  TeskCloseSession(session);
}

bool QEXTESKSessionCommand::Rollback() {
  logger.Log(kLevelOperation, kMessageRollingBack, payloadID.c_str());
  RollBackStep();
  return true;
}

bool QEXTESKSessionCommand::Commit() {
  if (hasChanges) CommitStep();
  return true;
}

void QEXTESKSessionCommand::OpenSession() { TeskOpenSession(&session, false); }

bool QEXTESKSessionCommand::ReportMissingSession() {
  if (session != nullptr) return false;
  logger.LogWithCode(kLevelFailedStep, kCodeNoSession, kMessageNoSession,
                     payloadID.c_str(), MarkerCollectionID);
  return true;
}

void QEXTESKSessionCommand::MarkStepDone() {
  hasChanges = true;
  stepPending = true;
}

void QEXTESKSessionCommand::RollBackStep() {
  stepPending = false;
  TeskRollback(session);
}

void QEXTESKSessionCommand::CommitStep() {
  stepPending = false;
  if (TeskCommit(session) == TESK_OK) return;
  TeskRollback(session);
  logger.LogWithCode(kLevelFailedStep, kCodeDbFailed, commitFailureFormat,
                     payloadID.c_str(), MarkerCollectionID);
}
