// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// demodb's shared part: the sample's steps. The marker collection is written
// through the plug-in, as an engine runs install steps (factory, Execute,
// Commit, destroy); the collection "tamrik-tools-suite" through the database
// library's operations, in one session that is committed at the end.
#include "examples/demodb/demodb.h"

#include <cstdio>

#include "host/formattinglogappender.h"
#include "host/pluginloader.h"
#include "platform/platform.h"
#include "teskdb/teskdb.h"
#include "teskdb/teskquery.h"

namespace {

const char kUsage[] = "usage: demodb [--library PATH]\n";

const char kWriter[] = "{6F1C2A10-4B7E-4C55-9D2A-1E0B7C3D9A01}";
const char kSheets[] = "{A2B9F3C4-5D6E-4F70-8192-A3B4C5D6E7F8}";
const char kDraw[] = "{D0D0D0D0-0000-4000-8000-00000000DEAD}";
const char kSuite[] = "tamrik-tools-suite";
const char kSuitePayload[] = "{44444444-4444-4444-8444-444444444444}";
const char kViewer1[] = "{11111111-1111-4111-8111-111111111111}";
const char kViewer2[] = "{22222222-2222-4222-8222-222222222222}";
const char kClone[] = "{33333333-3333-4333-8333-333333333333}";

// Prints each log call in qexrun's text form (level, tab, code, tab, message;
// demodb's texts are its own, so nothing needs escaping) and
// remembers whether one of them reported a failure (level 3 or lower).
class PrintingLogAppender : public FormattingLogAppender {
 public:
  bool failed = false;

 protected:
  void Write(LogKind, int level, const char* code, const char*,
             const std::string& message) override {
    if (level <= 3) failed = true;
    std::printf("%d\t%s\t%s\n", level, code == nullptr ? "" : code,
                message.c_str());
    std::fflush(stdout);
  }
};

// One install step as an engine runs it: the command from the factory,
// Execute, Commit, then destruction, before the next step begins.
bool RunStep(GetCommandObjectFunction factory, unsigned int index,
             const std::vector<std::string>& arguments) {
  std::vector<QEXString> engineArguments;
  for (const std::string& argument : arguments) {
    engineArguments.push_back(ToUtf16(argument));
  }
  PrintingLogAppender logger;
  std::vector<QEXCommand*> commands;
  if (factory(index, engineArguments, logger, nullptr, commands) != 0) {
    return false;
  }
  for (QEXCommand* command : commands) {
    command->Execute();
    command->Commit();
    delete command;
  }
  // The results of Execute and Commit say nothing; the log lines do.
  return !logger.failed;
}

bool RunCommandSteps(GetCommandObjectFunction factory) {
  return RunStep(factory, 0,
                 {"Tamrik Office", "Tamrik Writer", kWriter, "12.0.1",
                  "sig-writer-12"}) &&
         RunStep(factory, 0,
                 {"Tamrik Office", "Tamrik Sheets", kSheets, "12.0.1",
                  "sig-sheets-12"}) &&
         RunStep(
             factory, 0,
             {"Tamrik Office", "Tamrik Draw", kDraw, "11.0", "sig-draw-11"}) &&
         RunStep(factory, 1, {kDraw});
}

// Prints the operation's result and whether it is the one expected.
bool Expect(const char* operation, TeskResult result, TeskResult expected) {
  std::printf("%s: result %d%s\n", operation, static_cast<int>(result),
              result == expected ? "" : " (unexpected)");
  std::fflush(stdout);
  return result == expected;
}

// The suite: Viewer 1.0 installed, Viewer 2.0 (an upgrade of it) installed,
// which records the upgrade row, and a clone whose installation is refused
// because it declares a conflict with the installed writer.
bool RunLibrarySteps() {
  TeskSession* session = nullptr;
  if (!Expect("TeskOpenSession", TeskOpenSession(&session, false), TESK_OK)) {
    return false;
  }
  const char* const upgradesViewer1[] = {kViewer1, nullptr};
  const char* const conflictsWriter[] = {kWriter, nullptr};
  bool ok =
      Expect("TeskAddCollection",
             TeskAddCollection(session, kSuite, kSuitePayload), TESK_OK) &&
      Expect("TeskAddPayloadToCollection viewer 1.0",
             TeskAddPayloadToCollection(session, kSuite, kViewer1,
                                        "Tamrik Tools", "Tamrik Viewer", "1.0",
                                        "sig-viewer-1", nullptr, nullptr),
             TESK_OK) &&
      Expect("TeskSetPayloadInstallState viewer 1.0",
             TeskSetPayloadInstallState(session, kSuite, kViewer1,
                                        kTeskStateInstalled),
             TESK_OK) &&
      Expect("TeskAddPayloadToCollection viewer 2.0",
             TeskAddPayloadToCollection(
                 session, kSuite, kViewer2, "Tamrik Tools", "Tamrik Viewer",
                 "2.0", "sig-viewer-2", nullptr, upgradesViewer1),
             TESK_OK) &&
      Expect("TeskSetPayloadInstallState viewer 2.0",
             TeskSetPayloadInstallState(session, kSuite, kViewer2,
                                        kTeskStateInstalled),
             TESK_OK) &&
      Expect("TeskAddPayloadToCollection clone",
             TeskAddPayloadToCollection(session, kSuite, kClone, "Other Vendor",
                                        "Writer Clone", "3.1", "sig-clone-3",
                                        conflictsWriter, nullptr),
             TESK_OK) &&
      Expect("TeskSetPayloadInstallState clone (refused: conflict)",
             TeskSetPayloadInstallState(session, kSuite, kClone,
                                        kTeskStateInstalled),
             TESK_CONFLICT) &&
      Expect("TeskCommit", TeskCommit(session), TESK_OK);
  // After a failed step nothing of the session is kept.
  if (!ok) TeskRollback(session);
  return Expect("TeskCloseSession", TeskCloseSession(session), TESK_OK) && ok;
}

// The database file that sessions open, or an empty string.
std::string DatabasePath() {
  std::string file;
  if (!TeskGetDatabasePath(file)) return std::string();
  return file;
}

}  // namespace

int DemoMain(const std::vector<std::string>& arguments) {
  std::string library;
  if (arguments.size() == 2 && arguments[0] == "--library") {
    library = arguments[1];
  } else if (!arguments.empty()) {
    std::fprintf(stderr, "%s", kUsage);
    return 64;
  }

  // The sample goes only into a place without a database: it must never mix
  // with a machine's real records.
  std::string database = DatabasePath();
  if (database.empty()) {
    std::fprintf(stderr, "demodb: no common folder\n");
    return 1;
  }
  if (PathExists(database)) {
    std::fprintf(stderr,
                 "demodb: %s exists already; run it where there is no "
                 "tesk.db (POSIX: CommonProgramFiles=/tmp/demo)\n",
                 database.c_str());
    return 1;
  }

  GetCommandObjectFunction factory = LoadPluginFactory(library, "demodb");
  if (factory == nullptr) return 1;
  if (!RunCommandSteps(factory) || !RunLibrarySteps()) {
    std::fprintf(stderr, "demodb: a step failed; %s is incomplete\n",
                 database.c_str());
    return 1;
  }
  std::printf("demodb: wrote %s\n", database.c_str());
  return 0;
}
