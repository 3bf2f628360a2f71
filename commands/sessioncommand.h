// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// What the two installer commands share: the session of their step, opened
// with the command and closed with it, and the step itself, which this class
// alone begins and ends.
#pragma once

#include <string>

#include "engine/qexengine.h"
#include "teskdb/teskdb.h"

class QEXTESKSessionCommand : public QEXCommand {
 public:
  // Commits a step that is done and was neither committed nor rolled back
  // (logging a failed commit as Commit does), then closes the session.
  ~QEXTESKSessionCommand() override;

  // Logs the opening line, then runs the step in a transaction of its own
  // that takes the write lock before its first lookup. A step that RunStep
  // leaves neither done nor failed is rolled back before Execute returns.
  bool Execute() final;
  // Logs the rolling-back line and rolls the step back.
  bool Rollback() override;
  // Commits the step once Execute has changed something.
  bool Commit() override;

 protected:
  // Converts the payload ID to UTF-8. beginFailureFormat is the DB006
  // message of a step whose transaction cannot begin (the first lookup
  // fails with it), commitFailureFormat that of a failed commit; each is
  // given the payload ID and then the marker collection's ID, and may use
  // the first alone. The session stays null until OpenSession.
  QEXTESKSessionCommand(LogAppender& logger, const QEXString& payloadID,
                        const char* beginFailureFormat,
                        const char* commitFailureFormat);

  // Opens the command's session; one that cannot be opened stays null and
  // Execute reports it.
  void OpenSession();

  // The command's opening line, logged first by Execute.
  virtual void LogOpeningLine() = 0;
  // The step's lookups and changes, inside its transaction. It ends the
  // step with MarkStepDone or FailStep, or returns with nothing to keep.
  virtual void RunStep() = 0;

  // Marks the step as done: it has changes, and they are pending until
  // Commit, Rollback or destruction.
  void MarkStepDone();
  // Ends the step as failed: rolls back everything it did, then logs the
  // DB006 line (format given first and second), so that the line means
  // that nothing of the step is recorded and the lock is free again.
  void FailStep(const char* format, const char* first,
                const char* second = nullptr);

  const std::string payloadID;
  TeskSession* session;

 private:
  // Where the step's transaction stands: none of it open, running (begun by
  // Execute), or done with its changes pending.
  enum class Step { kIdle, kRunning, kDone };

  // Logs DB007 and returns true when the command has no session.
  bool ReportMissingSession();
  // Rolls the step back, whatever it did.
  void RollBackStep();
  // Commits the step; when that fails, rolls it back and logs DB006.
  void CommitStep();

  const char* const beginFailureFormat;
  const char* const commitFailureFormat;
  // The two describe different things. step is the one state of the
  // current transaction, which every path reads and ends. hasChanges is the
  // command's history: set with step's first kDone (MarkStepDone) and never
  // cleared, it is what Commit asks, so that a Commit after a rollback or a
  // commit still asks the session to commit (which then finds nothing
  // pending and flushes only what changed since its last flush).
  bool hasChanges;
  Step step;
};
