// SPDX-License-Identifier: MIT
// tesk upgrades: which payload was upgraded by which.
#include "tools/tesk/render.h"
#include "tools/tesk/subcommand.h"
#include "tools/tesk/tesk.h"

namespace tesk_tool {

namespace {

int Run(Database& database, const Options& options, std::string& out,
        std::string& err) {
  Rows rows;
  TeskResult r = QueryRows(database, 2, rows,
                           "SELECT payloadIDOriginal, payloadIDUpgraded FROM "
                           "upgraded_payloads ORDER BY payloadIDOriginal");
  if (r != TESK_OK) return QueryFailed(database, r, err);
  std::vector<Upgrade> upgrades;
  for (const auto& row : rows) upgrades.push_back(Upgrade{row[0], row[1]});

  if (options.json) {
    Json document = JsonDocument(database.path);
    document["upgrades"] = JsonUpgrades(upgrades);
    out += JsonText(document);
  } else {
    out += upgrades.empty() ? std::string("no upgrade rows\n")
                            : UpgradeTable(upgrades, options.tableWidth);
  }
  return kTeskToolOk;
}

}  // namespace

const Subcommand kUpgradesSubcommand = {"upgrades", 0, false, false, Run};

}  // namespace tesk_tool
