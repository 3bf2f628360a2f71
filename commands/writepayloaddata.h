// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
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

 private:
  void LogOpeningLine() override;
  void RunStep() override;

  // The parts of the step. Each logs its outcome; a failure ends the step
  // through FailStep.
  // True when the marker collection exists or was added.
  bool FindOrAddMarkerCollection();
  // True when the payload is installed in the marker collection already;
  // such a payload is left alone.
  bool IsInstalled();
  // Stores the payload and its membership; true on success.
  bool AddPayload();
  // Sets the payload's state to 2, marking the step done on success.
  void SetInstalled();

  std::string productFamily;
  std::string productName;
  std::string productVersion;
  std::string productSignature;
};
