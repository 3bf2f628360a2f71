// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The tool's tables: long identifiers wrap but are never cut, text shrinks
// before identifiers, and cells wrap at blanks or marks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "teskdb/teskdb.h"
#include "tests/support/teskassert.h"
#include "tests/support/testenv.h"
#include "tests/tesk/teskfixture.h"
#include "tools/tesk/table.h"
#include "tools/tesk/tesk.h"

// The identifiers are far longer than their columns, so each must be spread over several lines.
// ReadWrappedCell puts the pieces together again, and the result must equal the stored text with
// no character lost or added.
TEST(TeskTool, LongIdentifiersWrapButAreNeverCut) {
  TestCommonFolder common;
  // The fifteen numbered parts differ from each other, so a lost or swapped piece changes the
  // text. The payload comes to 145 characters: 1 + 10 * 9 + 5 * 10 + 4.
  std::string payload = "{";
  for (int i = 0; i < 15; ++i) payload += "PAYLOAD" + std::to_string(i) + "-";
  payload += "END}";
  std::string collection;
  for (int i = 0; i < 12; ++i) collection += "collection" + std::to_string(i);
  std::string collectionPayload = "{" + collection + "-PAYLOAD}";
  std::string family =
      "A family name that is long enough to need more than one line of its "
      "column";

  TeskSession* session = nullptr;
  ASSERT_TESK_OK(TeskOpenSession(&session, false));
  ASSERT_TESK_OK(TeskAddCollection(session, collection.c_str(),
                                   collectionPayload.c_str()));
  ASSERT_TESK_OK(TeskAddPayloadToCollection(
      session, collection.c_str(), payload.c_str(), family.c_str(), "Name",
      "1.0", "sig", nullptr, nullptr));
  ASSERT_TESK_OK(TeskSetPayloadInstallState(session, collection.c_str(),
                                            payload.c_str(), 2));
  ASSERT_TESK_OK(TeskCommit(session));
  TeskCloseSession(session);

  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> identifiers;
  };
  const Case cases[] = {
      {{"payloads"}, {payload, collection}},
      {{"collections"}, {collection, collectionPayload}},
      {{"collection", collection}, {collection, collectionPayload, payload}},
      {{"why", payload}, {payload, collection}},
  };
  for (const Case& c : cases) {
    ToolRun run = RunTool(c.arguments);
    ASSERT_EQ(tesk_tool::kTeskToolOk, run.status) << run.err;
    ExpectFits(run.out);
    for (const std::string& id : c.identifiers) {
      EXPECT_EQ(id, ReadWrappedCell(run.out, id, 12)) << c.arguments[0] << "\n"
                                                      << run.out;
    }
  }
  // The family's words wrap at blanks, whole.
  ToolRun run = RunTool({"payloads"});
  EXPECT_NE(std::string::npos, run.out.find("A family"));
  // A line that ends in "fami" would mean that the word was cut in the middle.
  EXPECT_EQ(std::string::npos, run.out.find("fami\n")) << run.out;
}

// The first layout has room for whole identifiers once the text gives way; the second has not,
// which shows the order in which columns shrink.
TEST(TeskTable, TextShrinksBeforeIdentifiersAndNothingIsLost) {
  tesk_tool::TeskTable table;
  table.kinds = {tesk_tool::TeskColumnKind::kIdentifier,
                 tesk_tool::TeskColumnKind::kText,
                 tesk_tool::TeskColumnKind::kIdentifier,
                 tesk_tool::TeskColumnKind::kFixed};
  table.header = {{"ID", "TEXT", "OTHER", "N"}};
  table.rows = {{std::string(38, 'a'), "short words that wrap at their blanks",
                 std::string(31, 'b'), "12345"}};
  std::vector<size_t> widths = tesk_tool::TeskLayoutTable(table, 100);
  // The 6 stands for the gaps, two blanks between each pair of the four columns. The text of 37
  // characters is left with 100 - 38 - 31 - 5 - 6 = 20.
  EXPECT_EQ((std::vector<size_t>{38, 100 - 38 - 31 - 5 - 6, 31, 5}), widths);

  // Too wide even with text at its least: identifiers give way, fixed
  // columns never.
  table.rows[0][0] = std::string(90, 'a');
  widths = tesk_tool::TeskLayoutTable(table, 100);
  // The identifiers and the fixed column alone would now need 90 + 31 + 5 + 6 = 132. With the text
  // at 9 and the number at 5, the two identifier columns share the remaining 80.
  EXPECT_EQ(100u, widths[0] + widths[1] + widths[2] + widths[3] + 6);
  EXPECT_EQ(9u, widths[1]);
  EXPECT_EQ(5u, widths[3]);
  std::string rendered = tesk_tool::TeskRenderTable(table, 100);
  ExpectFits(rendered);
  EXPECT_EQ(table.rows[0][0], ReadWrappedCell(rendered, table.rows[0][0], 10));
  EXPECT_EQ(table.rows[0][2], ReadWrappedCell(rendered, table.rows[0][2], 10));
}

// A text column keeps its longest word whole while an identifier column can
// still give way, so that "sig-viewer-1" is not broken at its hyphen; past
// that, a word longer than its column is cut.
TEST(TeskTable, TextKeepsItsWordsWholeWhileIdentifiersCanGiveWay) {
  tesk_tool::TeskTable table;
  table.kinds = {tesk_tool::TeskColumnKind::kIdentifier,
                 tesk_tool::TeskColumnKind::kFixed,
                 tesk_tool::TeskColumnKind::kText,
                 tesk_tool::TeskColumnKind::kText};
  // Header and rows both take two lines here, so one column shows two values: NAME stands below
  // FAMILY, and SIGNATURE below VERSION. A column's width has to suit both.
  table.header = {{"PAYLOAD", "SINCE", "FAMILY", "VERSION"},
                  {"", "", "NAME", "SIGNATURE"}};
  table.rows = {{"{11111111-1111-4111-8111-111111111111}",
                 "2026-12-22T18:04:11Z", "Tamrik Tools", "1.0"},
                {"", "", "Tamrik Viewer", "sig-viewer-1"}};
  std::vector<size_t> widths = tesk_tool::TeskLayoutTable(table, 80);
  EXPECT_EQ(9u, widths[2]);
  EXPECT_EQ(12u, widths[3]);
  // The payload has 38 characters and gets 80 - 20 - 9 - 12 - 6 = 33, so it wraps while the
  // signature keeps its 12.
  EXPECT_EQ(80u - 20 - 9 - 12 - 6, widths[0]);
  std::string rendered = tesk_tool::TeskRenderTable(table, 80);
  ExpectFits(rendered);
  EXPECT_NE(std::string::npos, rendered.find("sig-viewer-1")) << rendered;
  EXPECT_EQ(table.rows[0][0], ReadWrappedCell(rendered, table.rows[0][0], 12));

  // Too narrow for the word even with identifiers at their least: cut.
  widths = tesk_tool::TeskLayoutTable(table, 50);
  EXPECT_LT(widths[3], 12u);
  EXPECT_EQ(std::string::npos,
            tesk_tool::TeskRenderTable(table, 50).find("sig-viewer-1"));
}

// The two kinds differ in what a break does to a blank. Text drops it, so "Tamrik Office" at 6
// gives "Tamrik" and "Office"; identifiers keep it at the end of the line, so their lines joined
// together give back the exact value. Both may break after a hyphen: "sig-writer-12" at 9 gives
// "sig-" and "writer-12", which just fits.
TEST(TeskTable, CellsWrapAtBlanksOrMarksInTextAnywhereInIdentifiers) {
  struct Case {
    std::string text;
    // The width counts characters: the five umlauts take ten bytes, yet at width 4 they split into
    // four and one.
    size_t width;
    tesk_tool::TeskColumnKind kind;
    // An empty cell still gives one empty line and not an empty list.
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"Tamrik Office Suite",
       10,
       tesk_tool::TeskColumnKind::kText,
       {"Tamrik", "Office", "Suite"}},
      {"Tamrik Office",
       6,
       tesk_tool::TeskColumnKind::kText,
       {"Tamrik", "Office"}},
      {"sig-writer-12",
       9,
       tesk_tool::TeskColumnKind::kText,
       {"sig-", "writer-12"}},
      {"abcdefghij",
       4,
       tesk_tool::TeskColumnKind::kText,
       {"abcd", "efgh", "ij"}},
      {"ab cd", 5, tesk_tool::TeskColumnKind::kText, {"ab cd"}},
      {"{ABCD-EFGH}",
       4,
       tesk_tool::TeskColumnKind::kIdentifier,
       {"{ABC", "D-EF", "GH}"}},
      {"a b c", 2, tesk_tool::TeskColumnKind::kIdentifier, {"a ", "b ", "c"}},
      // Identifiers and prose in them break at blanks too, the blank kept;
      // only a word longer than the column is cut.
      {"needs a newer library (this one reads up to 3)",
       34,
       tesk_tool::TeskColumnKind::kIdentifier,
       {"needs a newer library (this one ", "reads up to 3)"}},
      {"ab abcdefghij",
       5,
       tesk_tool::TeskColumnKind::kIdentifier,
       {"ab ", "abcde", "fghij"}},
      {"{ABCD-EFGH} x",
       6,
       tesk_tool::TeskColumnKind::kIdentifier,
       {"{ABCD-", "EFGH} ", "x"}},
      {"the collection abcdefghijklmnop",
       10,
       tesk_tool::TeskColumnKind::kText,
       {"the", "collection", "abcdefghij", "klmnop"}},
      // Characters, not bytes.
      {"\xC3\x84\xC3\x96\xC3\x9C\xC3\xA4\xC3\xB6",
       4,
       tesk_tool::TeskColumnKind::kIdentifier,
       {"\xC3\x84\xC3\x96\xC3\x9C\xC3\xA4", "\xC3\xB6"}},
      {"", 3, tesk_tool::TeskColumnKind::kIdentifier, {""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.lines, tesk_tool::TeskWrapCell(c.text, c.width, c.kind))
        << c.text;
  }
}
