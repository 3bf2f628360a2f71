// SPDX-License-Identifier: MIT
// What the two installer commands share: the session of their step, opened
// with the command and closed with it, and the step's commit and rollback.
#pragma once

#include <string>

#include "engine/qexengine.h"
#include "teskdb/teskdb.h"

class QEXTESKSessionCommand : public QEXCommand {
 public:
  // Commits a step that succeeded and was neither committed nor rolled back
  // (logging a failed commit as Commit does), then closes the session.
  ~QEXTESKSessionCommand() override;

  // Logs the rolling-back line and rolls the step back.
  bool Rollback() override;
  // Commits the step once Execute has changed something.
  bool Commit() override;

 protected:
  // Converts the payload ID to UTF-8. commitFailureFormat is the DB006
  // message of a failed commit; it is given the payload ID and then the
  // marker collection's ID, and may use the first alone. The session stays
  // null until OpenSession.
  QEXTESKSessionCommand(LogAppender& logger, const QEXString& payloadID,
                        const char* commitFailureFormat);

  // Opens the command's session; one that cannot be opened stays null and
  // Execute reports it.
  void OpenSession();
  // Logs DB007 and returns true when the command has no session.
  bool ReportMissingSession();
  // Marks the step as done: it has changes, and they are pending until
  // Commit, Rollback or destruction.
  void MarkStepDone();
  // Rolls back what Execute changed before it logs a failure line, so that
  // destruction has nothing of a failed step to commit.
  void RollBackStep();

  const std::string payloadID;
  TeskSession* session;

 private:
  // Commits the step; when that fails, rolls it back (closing the session
  // would commit it later) and logs DB006, so that the line means that
  // nothing of the step was recorded.
  void CommitStep();

  const char* const commitFailureFormat;
  // Set once Execute has changed the database; never cleared.
  bool hasChanges;
  // Set with hasChanges, cleared by Commit, Rollback and a failed Execute:
  // the step's changes are still pending, and destruction commits them.
  bool stepPending;
};
