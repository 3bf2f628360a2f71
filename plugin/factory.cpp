// The exported factory: builds a command by its number from the engine's
// argument strings and hands it to the engine. Every failure is logged once
// and returned; nothing is thrown across the boundary.
#include <new>

#include "commands/removepayloaddata.h"
#include "commands/writepayloaddata.h"
#include "engine/qexengine.h"

namespace {

constexpr int kResultOk = 0;
constexpr int kResultBadIndex = 3;
constexpr int kResultBadCount = 4;
constexpr int kResultNoMemory = 6;
constexpr int kLevelFactory = 2;

constexpr char kCodeCorrupt[] = "DS014";
constexpr char kCodeNoMemory[] = "DW070";

// Appends the built command, or destroys it and reports the failure as
// memory: the engine owns only what is in its vector.
int Append(QEXCommand* command, std::vector<QEXCommand*>& commands) {
  try {
    commands.push_back(command);
  } catch (...) {
    delete command;
    return kResultNoMemory;
  }
  return kResultOk;
}

int CreateCoexistenceProductsCommand(const std::vector<QEXString>& arguments,
                                     LogAppender& logger, void* /*opaque*/,
                                     std::vector<QEXCommand*>& commands) {
  if (arguments.size() != 5) {
    logger.LogWithCode(kLevelFactory, kCodeCorrupt,
                       "Installer package might be corrupt. Re-download the "
                       "installer and then try again (CoexistenceProducts - "
                       "error: %d)",
                       kResultBadCount);
    return kResultBadCount;
  }
  QEXCommand* command = nullptr;
  try {
    QEXString productFamily = arguments[0];
    QEXString productName = arguments[1];
    QEXString payloadID = arguments[2];
    QEXString productVersion = arguments[3];
    QEXString productSignature = arguments[4];
    command = new (std::nothrow) QEXTESKWritePayloadDataCommand(
        logger, productFamily, productName, payloadID, productVersion,
        productSignature);
  } catch (...) {
    command = nullptr;
  }
  int r = command != nullptr ? Append(command, commands) : kResultNoMemory;
  if (r != kResultOk) {
    logger.LogWithCode(kLevelFactory, kCodeNoMemory,
                       "Your system may be running low on memory. Please close "
                       "all applications, restart the system and then try "
                       "again (CoexistenceProducts - error: %d)",
                       kResultNoMemory);
  }
  return r;
}

int CreateRemoveCoexistenceProductsCommand(
    const std::vector<QEXString>& arguments, LogAppender& logger,
    void* /*opaque*/, std::vector<QEXCommand*>& commands) {
  if (arguments.size() != 1) {
    logger.LogWithCode(kLevelFactory, kCodeCorrupt,
                       "Installer package might be corrupt. Re-download the "
                       "installer and then try again "
                       "(RemoveCoexistenceProducts - error: %d)",
                       kResultBadCount);
    return kResultBadCount;
  }
  QEXCommand* command = nullptr;
  try {
    QEXString payloadID = arguments[0];
    command =
        new (std::nothrow) QEXTESKRemovePayloadDataCommand(logger, payloadID);
  } catch (...) {
    command = nullptr;
  }
  int r = command != nullptr ? Append(command, commands) : kResultNoMemory;
  if (r != kResultOk) {
    logger.LogWithCode(kLevelFactory, kCodeNoMemory,
                       "Your system may be running low on memory. Please close "
                       "all applications, restart the system and then try "
                       "again (RemoveCoexistenceProducts - error: %d)",
                       kResultNoMemory);
  }
  return r;
}

typedef int (*CommandCreator)(const std::vector<QEXString>&, LogAppender&,
                              void*, std::vector<QEXCommand*>&);

const CommandCreator commandCreators[] = {
    CreateCoexistenceProductsCommand,
    CreateRemoveCoexistenceProductsCommand,
};

}  // namespace

extern "C" QEX_EXPORT int GetCommandObject(
    unsigned int index, const std::vector<QEXString>& arguments,
    LogAppender& logger, void* opaque, std::vector<QEXCommand*>& commands) {
  if (index >= sizeof(commandCreators) / sizeof(commandCreators[0])) {
    logger.LogWithCode(kLevelFactory, kCodeCorrupt,
                       "Installer package might be corrupt. Re-download the "
                       "installer and then try again (GetCommand - error: %d)",
                       kResultBadIndex);
    return kResultBadIndex;
  }
  return commandCreators[index](arguments, logger, opaque, commands);
}
