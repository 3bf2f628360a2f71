// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The "RemoveCoexistenceProducts" command: removes a payload again when the
// marker collection is the only collection in which it is installed, and the
// marker collection once no payload is left in it.
#pragma once

#include "commands/sessioncommand.h"

class QEXTESKRemovePayloadDataCommand : public QEXTESKSessionCommand {
 public:
  // Converts the string to UTF-8 and opens the command's session; a session
  // that cannot be opened stays null and Execute reports it.
  QEXTESKRemovePayloadDataCommand(LogAppender& logger,
                                  const QEXString& payloadID);

  std::string GetName() override;

 private:
  void LogOpeningLine() override;
  void RunStep() override;

  // Logs a NUL-terminated text at the outcome level; a null text logs nothing.
  void LogText(const char* text);

  // The parts of the step. Each logs its outcome; a failure ends the step
  // through FailStep.
  // True when the payload is installed in the marker collection alone.
  bool OnlyInMarkerCollection();
  // Sets the payload's state to 0 and removes it; true on success.
  bool RemovePayload();
  // Removes the marker collection once no member is left in it.
  void RemoveEmptiedCollection();
};
