// The "CoexistenceProducts" command: records a payload as installed in the
// marker collection of tesk.db, creating the collection when it is missing.
#pragma once

#include <string>

#include "commands/sessioncommand.h"

class QEXTESKWritePayloadDataCommand : public QEXTESKSessionCommand {
 public:
  // Converts the strings to UTF-8 and opens the command's session; a session
  // that cannot be opened stays null and Execute reports it.
  QEXTESKWritePayloadDataCommand(LogAppender& logger,
                                 const QEXString& productFamily,
                                 const QEXString& productName,
                                 const QEXString& payloadID,
                                 const QEXString& productVersion,
                                 const QEXString& productSignature);

  std::string GetName() override;
  bool Execute() override;

 private:
  std::string productFamily;
  std::string productName;
  std::string productVersion;
  std::string productSignature;
};
