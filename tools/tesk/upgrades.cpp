// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// tesk upgrades: which payload was upgraded by which.
#include "tools/tesk/render.h"
#include "tools/tesk/subcommand.h"
#include "tools/tesk/tesk.h"

namespace tesk_tool {

namespace {

Report Run(Database& database, const Options& options) {
  Rows rows;
  // The 2 matches the two selected columns. Rows that share an original come in no promised order,
  // since only payloadIDOriginal is sorted.
  TeskResult r = QueryRows(database, 2, rows,
                           "SELECT payloadIDOriginal, payloadIDUpgraded FROM "
                           "upgraded_payloads ORDER BY payloadIDOriginal");
  if (r != TESK_OK) return QueryFailed(database, r);
  std::vector<Upgrade> upgrades;
  // Follows the SELECT's order, original first, so changing the column list there would swap or
  // shift the pair here.
  for (const auto& row : rows) upgrades.push_back(Upgrade{row[0], row[1]});

  Report report;
  if (options.json) {
    Json document = JsonDocument(database.path);
    document["upgrades"] = JsonUpgrades(upgrades);
    report.document = std::move(document);
  } else {
    report.text = upgrades.empty() ? std::string("no upgrade rows\n")
                                   : UpgradeTable(upgrades, options.tableWidth);
  }
  return report;
}

}  // namespace

// With no operands and both flags false, ReadCommand refuses operands and the payloads filters,
// and RunCommand opens the database before calling Run.
const Subcommand kUpgradesSubcommand = {"upgrades", 0, false, false, Run};

}  // namespace tesk_tool
