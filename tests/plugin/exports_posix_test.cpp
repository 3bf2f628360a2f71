// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The built shared library's dynamic symbol table: GetCommandObject is the
// only symbol of ours that it exports, so no helper, SQLite function or C++
// template instantiation leaks out of the plug-in.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

TEST(PluginLibrary, ExportsGetCommandObjectAlone) {
  ProcessResult nm =
      RunProcess({TESK_NM, "-D", "--defined-only", TESK_PLUGIN}, {});
  ASSERT_EQ(nm.exitStatus, 0) << nm.errors;

  // Symbols that the linker defines in every shared object, whatever the
  // library exports; they are ignored if they appear.
  const std::set<std::string> linkerSymbols = {"_init", "_fini", "__bss_start",
                                               "_edata", "_end"};
  std::vector<std::string> exported;
  std::istringstream lines(nm.output);
  std::string line;
  while (std::getline(lines, line)) {
    // "address type name"; a versioned name ends in "@VERSION".
    std::istringstream fields(line);
    std::string address, type, name;
    if (!(fields >> address >> type >> name)) continue;
    std::string bare = name.substr(0, name.find('@'));
    if (linkerSymbols.count(bare) != 0) continue;
    exported.push_back(type + " " + name);
  }
  EXPECT_EQ(exported, (std::vector<std::string>{"T GetCommandObject"}))
      << nm.output;
}

}  // namespace
