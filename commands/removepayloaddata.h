// The "RemoveCoexistenceProducts" command: removes a payload again when the
// marker collection is the only collection in which it is installed, and the
// marker collection once no payload is left in it.
#pragma once

#include <string>

#include "engine/qexengine.h"
#include "teskdb/teskdb.h"

class QEXTESKRemovePayloadDataCommand : public QEXCommand {
 public:
  // Converts the string to UTF-8 and opens the command's session; a session
  // that cannot be opened stays null and Execute reports it.
  QEXTESKRemovePayloadDataCommand(LogAppender& logger,
                                  const QEXString& payloadID);
  ~QEXTESKRemovePayloadDataCommand() override;

  std::string GetName() override;
  bool Execute() override;
  bool Rollback() override;
  bool Commit() override;

 private:
  // Commits the step; when that fails, rolls it back (closing the session
  // would commit it later) and logs DB006, so that the line means that
  // nothing of the step was recorded.
  void CommitStep();
  // Rolls back what Execute changed before it logs a failure line, so that
  // destruction has nothing of a failed step to commit.
  void RollBackStep();

  // Logs a NUL-terminated text at the outcome level; a null text logs nothing.
  void LogText(const char* text);

  std::string payloadID;
  TeskSession* session;
  // Set once Execute has removed the payload; never cleared.
  bool hasChanges;
  // Set with hasChanges, cleared by Commit, Rollback and a failed Execute:
  // the step's changes are still pending, and destruction commits them.
  bool stepPending;
};
