// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The session of the two installer commands and the one place where their
// step begins and ends.
#include "commands/sessioncommand.h"

#include "commands/marker.h"
#include "platform/platform.h"
#include "platform/runtime.h"

QEXTESKSessionCommand::QEXTESKSessionCommand(LogAppender& logger,
                                             const QEXString& payloadIDIn,
                                             const char* beginFailureFormatIn,
                                             const char* commitFailureFormatIn)
    : QEXCommand(logger),
      payloadID(ToUtf8(payloadIDIn)),
      session(nullptr),
      beginFailureFormat(beginFailureFormatIn),
      commitFailureFormat(commitFailureFormatIn),
      hasChanges(false),
      step(Step::kIdle) {}

// Each operation that the engine calls runs in a runtime scope of its own:
// what it throws inside needs no memory of the runtime's.
QEXTESKSessionCommand::~QEXTESKSessionCommand() {
  if (session == nullptr) return;
  TeskRuntimeScope scope;
  // The engine's logger outlives its commands; nothing may leave a
  // destructor.
  if (step == Step::kDone) {
    try {
      CommitStep();
    } catch (...) {
    }
  }
  // Closing commits whatever is still open; nothing of a step that was not
  // committed above may be.
  TeskRollback(session);
  TeskCloseSession(session);
}

bool QEXTESKSessionCommand::Execute() {
  TeskRuntimeScope scope;
  LogOpeningLine();
  if (ReportMissingSession()) return true;
  // A step done by an earlier Execute and not yet committed goes on in its
  // transaction, and stays done unless this one fails.
  const bool wasDone = step == Step::kDone;
  if (TeskBeginStep(session) != TESK_OK) {
    FailStep(beginFailureFormat, payloadID.c_str(), MarkerCollectionID);
    return true;
  }
  step = Step::kRunning;
  RunStep();
  if (step == Step::kRunning) {
    // Nothing to keep: the transaction ends at once and frees the lock.
    if (wasDone) {
      step = Step::kDone;
    } else {
      RollBackStep();
    }
  }
  return true;
}

bool QEXTESKSessionCommand::Rollback() {
  TeskRuntimeScope scope;
  logger.Log(kLevelOperation, kMessageRollingBack, payloadID.c_str());
  RollBackStep();
  return true;
}

bool QEXTESKSessionCommand::Commit() {
  TeskRuntimeScope scope;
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
  step = Step::kDone;
}

void QEXTESKSessionCommand::FailStep(const char* format, const char* first,
                                     const char* second) {
  RollBackStep();
  logger.LogWithCode(kLevelFailedStep, kCodeDbFailed, format, first, second);
}

void QEXTESKSessionCommand::RollBackStep() {
  step = Step::kIdle;
  TeskRollback(session);
}

void QEXTESKSessionCommand::CommitStep() {
  step = Step::kIdle;
  // A COMMIT that failed only after SQLite had made the step durable counts
  // as committed (TeskCommit tells it from SQLite's own state).
  if (TeskCommit(session) == TESK_OK) return;
  FailStep(commitFailureFormat, payloadID.c_str(), MarkerCollectionID);
}
