// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The factory of both flavours: the command table, the argument count check,
// the build and the failure lines.
#include "plugin/factory.h"

#include <new>

#include "commands/removepayloaddata.h"
#include "commands/writepayloaddata.h"
#include "platform/runtime.h"

namespace {

constexpr int kResultOk = 0;
constexpr int kResultBadIndex = 3;
constexpr int kResultBadCount = 4;
constexpr int kResultNoMemory = 6;
constexpr int kLevelFactory = 2;

constexpr char kCodeCorrupt[] = "DS014";
constexpr char kCodeNoMemory[] = "DW070";

// Builds the command from exactly its own number of argument strings.
typedef QEXCommand* (*CommandBuilder)(const std::vector<QEXString>& arguments,
                                      LogAppender& logger);

QEXCommand* BuildWritePayloadData(const std::vector<QEXString>& arguments,
                                  LogAppender& logger) {
  QEXString productFamily = arguments[0];
  QEXString productName = arguments[1];
  QEXString payloadID = arguments[2];
  QEXString productVersion = arguments[3];
  QEXString productSignature = arguments[4];
  return new (std::nothrow) QEXTESKWritePayloadDataCommand(
      logger, productFamily, productName, payloadID, productVersion,
      productSignature);
}

QEXCommand* BuildRemovePayloadData(const std::vector<QEXString>& arguments,
                                   LogAppender& logger) {
  QEXString payloadID = arguments[0];
  return new (std::nothrow) QEXTESKRemovePayloadDataCommand(logger, payloadID);
}

// The engine receives each format as it stands, its values apart: every
// command's texts are whole literals, its name written into them here.
#define TESK_CORRUPT_FORMAT(name)                                  \
  "Installer package might be corrupt. Re-download the installer " \
  "and then try again (" name " - error: %d)"
#define TESK_NO_MEMORY_FORMAT(name)                             \
  "Your system may be running low on memory. Please close all " \
  "applications, restart the system and then try again (" name " - error: %d)"

// One row per command number: the number of argument strings it takes, its
// builder, and the formats of its two failures.
struct CommandEntry {
  size_t argumentCount;
  CommandBuilder build;
  const char* corruptFormat;
  const char* noMemoryFormat;
};

const CommandEntry kCommands[] = {
    {5, BuildWritePayloadData, TESK_CORRUPT_FORMAT("CoexistenceProducts"),
     TESK_NO_MEMORY_FORMAT("CoexistenceProducts")},
    {1, BuildRemovePayloadData,
     TESK_CORRUPT_FORMAT("RemoveCoexistenceProducts"),
     TESK_NO_MEMORY_FORMAT("RemoveCoexistenceProducts")},
};

constexpr size_t kCommandCount = sizeof(kCommands) / sizeof(kCommands[0]);

int ReportBadIndex(LogAppender& logger) {
  logger.LogWithCode(kLevelFactory, kCodeCorrupt,
                     TESK_CORRUPT_FORMAT("GetCommand"), kResultBadIndex);
  return kResultBadIndex;
}

int ReportNoMemory(const CommandEntry& entry, LogAppender& logger) {
  logger.LogWithCode(kLevelFactory, kCodeNoMemory, entry.noMemoryFormat,
                     kResultNoMemory);
  return kResultNoMemory;
}

// Appends the built command to the engine's vector, or destroys it when the
// append fails: the engine owns only what is in its vector.
int AppendOrDestroy(QEXCommand* command, TeskAppendToEngine appendToEngine,
                    void* context) {
  if (appendToEngine(command, context)) return kResultOk;
  delete command;
  return kResultNoMemory;
}

// Checks the argument count, builds the command and appends it. A wrong
// count is reported as a corrupt package, a failed build or append as memory.
int CreateCommand(const CommandEntry& entry,
                  const std::vector<QEXString>& arguments, LogAppender& logger,
                  TeskAppendToEngine appendToEngine, void* context) {
  if (arguments.size() != entry.argumentCount) {
    logger.LogWithCode(kLevelFactory, kCodeCorrupt, entry.corruptFormat,
                       kResultBadCount);
    return kResultBadCount;
  }
  QEXCommand* command = nullptr;
  try {
    command = entry.build(arguments, logger);
  } catch (...) {
    command = nullptr;
  }
  int r = command != nullptr ? AppendOrDestroy(command, appendToEngine, context)
                             : kResultNoMemory;
  return r == kResultOk ? r : ReportNoMemory(entry, logger);
}

}  // namespace

int TeskBuildCommand(unsigned int index, const std::vector<QEXString>& arguments,
                     LogAppender& logger, TeskAppendToEngine appendToEngine,
                     void* context) {
  TeskRuntimeScope scope;
  if (index >= kCommandCount) return ReportBadIndex(logger);
  return CreateCommand(kCommands[index], arguments, logger, appendToEngine,
                       context);
}

int TeskReportNoMemory(unsigned int index, LogAppender& logger) {
  if (index >= kCommandCount) return ReportBadIndex(logger);
  return ReportNoMemory(kCommands[index], logger);
}
