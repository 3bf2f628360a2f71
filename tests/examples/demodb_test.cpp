// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// demodb, the example host: run as a process of its own in the test's common
// folder, it must leave exactly the sample that the tesk examples
// (docs/TESK.md) show, and refuse to write into a place that has a database
// already.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/examples/demodbfixture.h"
#include "tests/support/dbfixture.h"

namespace {

using Rows = std::vector<std::string>;

const std::string kMarker = "ecfdecfdecfdecfdecfdecfdecfdecf";
const std::string kMarkerPayload = "{ECFDECFD-ECFD-ECFD-ECFD-ECFDECFDECFD}";
const std::string kSuite = "tamrik-tools-suite";
const std::string kSuitePayload = "{44444444-4444-4444-8444-444444444444}";
const std::string kWriter = "{6F1C2A10-4B7E-4C55-9D2A-1E0B7C3D9A01}";
const std::string kSheets = "{A2B9F3C4-5D6E-4F70-8192-A3B4C5D6E7F8}";
const std::string kViewer1 = "{11111111-1111-4111-8111-111111111111}";
const std::string kViewer2 = "{22222222-2222-4222-8222-222222222222}";
const std::string kClone = "{33333333-3333-4333-8333-333333333333}";

TEST_F(DemoDbTest, WritesTheSampleRowByRow) {
  ProcessResult run = Demodb();
  ASSERT_EQ(0, run.exitStatus) << run.output << run.errors;
  EXPECT_EQ("", run.errors);
  // Every line of the plug-in's log is an outcome or an opening line.
  EXPECT_EQ(std::string::npos, run.output.find("\tDB0")) << run.output;

  EXPECT_EQ(CollectionRows(Db()), (Rows{kMarker + "|" + kMarkerPayload,
                                        kSuite + "|" + kSuitePayload}));
  // The removed payload has left no row.
  EXPECT_EQ(
      PayloadRows(Db()),
      (Rows{kViewer1 + "|Tamrik Tools|Tamrik Viewer|1.0|sig-viewer-1",
            kViewer2 + "|Tamrik Tools|Tamrik Viewer|2.0|sig-viewer-2",
            kClone + "|Other Vendor|Writer Clone|3.1|sig-clone-3",
            kWriter + "|Tamrik Office|Tamrik Writer|12.0.1|sig-writer-12",
            kSheets + "|Tamrik Office|Tamrik Sheets|12.0.1|sig-sheets-12"}));
  EXPECT_EQ(
      MembershipRows(Db()),
      (Rows{kMarker + "|" + kWriter + "|2", kMarker + "|" + kSheets + "|2",
            kSuite + "|" + kViewer1 + "|2", kSuite + "|" + kViewer2 + "|2",
            kSuite + "|" + kClone + "|0"}));
  EXPECT_EQ(
      QueryRows(Db(),
                "SELECT payloadID, payloadIDb, constraintType FROM "
                "vorn_payload_constraint ORDER BY payloadID"),
      (Rows{kViewer2 + "|" + kViewer1 + "|1", kClone + "|" + kWriter + "|0"}));
  EXPECT_EQ(QueryRows(Db(), "SELECT * FROM upgraded_payloads"),
            (Rows{kViewer1 + "|" + kViewer2}));
  EXPECT_TRUE(QueryRows(Db(), "SELECT * FROM payload_data").empty());
  EXPECT_TRUE(QueryRows(Db(), "SELECT * FROM collection_data").empty());
}

TEST_F(DemoDbTest, RefusesAPlaceThatHasADatabase) {
  ProcessResult first = Demodb();
  ASSERT_EQ(0, first.exitStatus) << first.errors;
  std::string before = DatabaseSnapshot(Db());

  ProcessResult second = Demodb();
  EXPECT_EQ(1, second.exitStatus);
  EXPECT_EQ("", second.output);
  EXPECT_NE(std::string::npos, second.errors.find("exists already"))
      << second.errors;
  EXPECT_EQ(before, DatabaseSnapshot(Db()));
}

}  // namespace
