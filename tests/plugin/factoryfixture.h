// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// What the factory tests share: an isolated database, a recording logger and
// an engine's vector of commands, whose commands the fixture destroys.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "engine/qexengine.h"
#include "platform/platform.h"
#include "tests/support/recordinglogger.h"
#include "tests/support/testenv.h"

// A command that the engine already holds when the factory is called.
class PlaceholderCommand : public QEXCommand {
 public:
  explicit PlaceholderCommand(LogAppender& logger) : QEXCommand(logger) {}
  std::string GetName() override { return "PlaceholderCommand"; }
  bool Execute() override { return true; }
  bool Rollback() override { return true; }
  bool Commit() override { return true; }
};

inline std::vector<QEXString> Strings(
    std::initializer_list<const char*> texts) {
  std::vector<QEXString> strings;
  for (const char* text : texts) strings.push_back(ToUtf16(text));
  return strings;
}

class FactoryTest : public ::testing::Test {
 protected:
  // The commands go before the logger that they hold.
  void TearDown() override {
    for (QEXCommand* command : commands) delete command;
    commands.clear();
  }

  TestCommonFolder common;
  RecordingLogger logger;
  std::vector<QEXCommand*> commands;
};
