// The "CoexistenceProducts" command: records a payload as installed in the
// marker collection of tesk.db, creating the collection when it is missing.
#pragma once

#include <string>

#include "engine/qexengine.h"
#include "teskdb/teskdb.h"

class QEXTESKWritePayloadDataCommand : public QEXCommand {
 public:
  // Converts the strings to UTF-8 and opens the command's session; a session
  // that cannot be opened stays null and Execute reports it.
  QEXTESKWritePayloadDataCommand(LogAppender& logger,
                                 const QEXString& productFamily,
                                 const QEXString& productName,
                                 const QEXString& payloadID,
                                 const QEXString& productVersion,
                                 const QEXString& productSignature);
  ~QEXTESKWritePayloadDataCommand() override;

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

  std::string productFamily;
  std::string productName;
  std::string payloadID;
  std::string productVersion;
  std::string productSignature;
  TeskSession* session;
  // Set once Execute has recorded the payload as installed; never cleared.
  bool hasChanges;
  // Set with hasChanges, cleared by Commit, Rollback and a failed Execute:
  // the step's changes are still pending, and destruction commits them.
  bool stepPending;
};
