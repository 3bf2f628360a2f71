// tesk's commands: the command line, finding and opening tesk.db read-only,
// the queries behind each subcommand and their table and JSON output.
//
// The connection is a PcdDatabase opened with SQLITE_OPEN_READONLY, without
// the schema check and without setting folder access, so that the file, its
// folder and their rights stay exactly as they were. The tool checks itself
// that the file exists, since opening a missing file would create its folder.
#include "tools/tesk/tesk.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>

#include "platform/platform.h"
#include "teskdb/pcddatabase.h"
#include "tools/tesk/json.h"
#include "tools/tesk/table.h"

namespace {

const char kUsage[] =
    "usage: tesk [--db PATH] [--json] COMMAND\n"
    "\n"
    "commands:\n"
    "  status               the file, its schema versions, its health and "
    "counts of its rows\n"
    "  payloads [--collection ID] [--state 0|2]\n"
    "                       payloads with the collections they are in and "
    "their states\n"
    "  collections          collections with their times and member counts\n"
    "  collection ID        one collection and its members\n"
    "  upgrades             which payload was upgraded by which\n"
    "  why PAYLOAD          what holds the payload, its constraints and "
    "upgrades\n"
    "\n"
    "options:\n"
    "  --db PATH            read this copy of tesk.db instead of the "
    "machine's\n"
    "  --json               write JSON instead of tables\n"
    "  --                   ends the options, for an operand that begins "
    "with -\n"
    "\n"
    "Install states: 0 not installed, 2 installed. Times are UTC.\n"
    "Exit status: 0 done; 1 no database, or one that cannot be read; 2 the\n"
    "named collection or payload is not recorded; 64 usage.\n";

typedef std::vector<std::vector<std::string>> Rows;

struct Options {
  std::string command;
  std::vector<std::string> operands;
  bool hasDatabasePath = false;
  std::string databasePath;
  bool json = false;
  bool help = false;
  bool hasCollection = false;
  std::string collection;
  bool hasState = false;
  int state = 0;
};

// The open file and what was read of its meta rows.
struct Database {
  std::string path;
  std::unique_ptr<PcdDatabase> connection;
  bool hasSchemaVersion = false;
  int schemaVersion = 0;
  bool hasCompatibilityVersion = false;
  int compatibilityVersion = 0;
};

// Where a session would look, or the copy that --db names.
struct Location {
  std::string path;
  std::string folder;
  std::string fileName;
};

// How far opening got.
enum class OpenStage {
  kMissing,   // no file at the path
  kUnopened,  // not opened, or not an SQLite file
  kForeign,   // an SQLite file without the installer tables
  kTooNew,    // its compatibility version is above what this library reads
  kUsable,
};

struct OpenOutcome {
  OpenStage stage = OpenStage::kMissing;
  std::string reason;  // for every stage but kUsable
};

// ---------------------------------------------------------------------------
// Command line

int UsageError(const std::string& problem, std::string& err) {
  err += "tesk: " + TeskVisibleText(problem) + "\n" + kUsage;
  return kTeskToolUsage;
}

// Reads the arguments into options; on a usage error stores the problem.
bool ParseArguments(const std::vector<std::string>& arguments, Options& options,
                    std::string& problem) {
  bool optionsEnded = false;
  std::vector<std::string> words;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (optionsEnded || argument.empty() || argument[0] != '-' ||
        argument == "-") {
      words.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--json") {
      options.json = true;
    } else if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--db" || argument == "--collection" ||
               argument == "--state") {
      if (i + 1 >= arguments.size()) {
        problem = argument + " needs a value";
        return false;
      }
      const std::string& value = arguments[++i];
      if (argument == "--db") {
        if (value.empty()) {
          problem = "--db needs a path";
          return false;
        }
        options.hasDatabasePath = true;
        options.databasePath = value;
      } else if (argument == "--collection") {
        options.hasCollection = true;
        options.collection = value;
      } else if (value == "0" || value == "2") {
        options.hasState = true;
        options.state = value[0] - '0';
      } else {
        problem = "--state takes 0 or 2";
        return false;
      }
    } else {
      problem = "unknown option " + argument;
      return false;
    }
  }
  if (options.help) return true;
  if (words.empty()) {
    problem = "missing COMMAND";
    return false;
  }
  options.command = words[0];
  options.operands.assign(words.begin() + 1, words.end());

  size_t operands = 0;
  if (options.command == "collection" || options.command == "why") {
    operands = 1;
  } else if (options.command != "status" && options.command != "payloads" &&
             options.command != "collections" &&
             options.command != "upgrades") {
    problem = "unknown command " + options.command;
    return false;
  }
  if (options.operands.size() != operands) {
    problem = operands == 0 ? options.command + " takes no operand"
                            : options.command + " takes one operand";
    return false;
  }
  if ((options.hasCollection || options.hasState) &&
      options.command != "payloads") {
    problem = "--collection and --state belong to payloads";
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Values

// Reads a whole decimal integer (optional '-', digits only).
bool ParseInteger(const std::string& text, int64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  int64_t result = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    result = result * 10 + (text[i] - '0');
  }
  value = text[0] == '-' ? -result : result;
  return true;
}

// A count from COUNT(*).
int64_t CountOf(const std::string& text) {
  int64_t value = 0;
  return ParseInteger(text, value) ? value : 0;
}

// A time column as ISO 8601, or empty when it is NULL or not a time.
std::string TimeOf(const std::string& text) {
  int64_t seconds = 0;
  if (!ParseInteger(text, seconds)) return std::string();
  return TeskIsoTime(seconds);
}

// A time column for tables: ISO 8601, "-" for NULL, the stored text for
// anything else.
std::string TimeCell(const std::string& text) {
  if (text.empty()) return "-";
  std::string iso = TimeOf(text);
  return iso.empty() ? text : iso;
}

void JsonTime(TeskJsonWriter& json, const std::string& text) {
  std::string iso = TimeOf(text);
  if (iso.empty()) {
    json.Null();
  } else {
    json.String(iso);
  }
}

// An install state or constraint type as stored (INT columns), read the way
// the library reads numbers.
int NumberOf(const std::string& text) { return PcdReadInt(text.c_str()); }

std::string ConstraintKind(int type) {
  if (type == TESK_CONSTRAINT_CONFLICT) return "conflict";
  if (type == TESK_CONSTRAINT_UPGRADE) return "upgrade";
  return "type " + std::to_string(type);
}

// "4 (state 0: 1, state 2: 3)" from counts by state.
std::string CountsText(const std::map<int, int64_t>& byState,
                       const char* label) {
  int64_t total = 0;
  std::string parts;
  for (const auto& entry : byState) {
    total += entry.second;
    if (!parts.empty()) parts += ", ";
    parts += label + std::to_string(entry.first) + ": " +
             std::to_string(entry.second);
  }
  return std::to_string(total) + (parts.empty() ? "" : " (" + parts + ")");
}

void JsonCounts(TeskJsonWriter& json, const std::map<int, int64_t>& byState,
                const char* byName) {
  int64_t total = 0;
  for (const auto& entry : byState) total += entry.second;
  json.BeginObject();
  json.Key("total");
  json.Int(total);
  json.Key(byName);
  json.BeginObject();
  for (const auto& entry : byState) {
    json.Key(std::to_string(entry.first));
    json.Int(entry.second);
  }
  json.EndObject();
  json.EndObject();
}

// The counts of the two states that this library writes, present even when
// zero, and of any other state found.
std::map<int, int64_t> StateCounts() {
  return {{TESK_STATE_NOT_INSTALLED, 0}, {TESK_STATE_INSTALLED, 0}};
}

// Cells of tables are shown with visible control characters.
std::string Cell(const std::string& text) { return TeskVisibleText(text); }

// ---------------------------------------------------------------------------
// Queries

// Runs a query whose columns are never NULL and stores its rows of columns
// entries; no row is an empty result, not a failure.
template <typename... Arguments>
TeskResult QueryRows(Database& database, size_t columns, Rows& rows,
                     const char* format, Arguments... arguments) {
  rows.clear();
  const char* const* list = nullptr;
  TeskResult r =
      PcdQueryList(database.connection.get(), &list, format, arguments...);
  if (r == TESK_NOT_FOUND) return TESK_OK;
  if (r != TESK_OK) return r;
  size_t count = 0;
  while (list[count] != nullptr) ++count;
  // A NULL where none was expected would end the list early.
  if (count % columns != 0) return TESK_DB_ERROR;
  try {
    for (size_t i = 0; i < count; i += columns) {
      rows.emplace_back(list + i, list + i + columns);
    }
  } catch (const std::bad_alloc&) {
    return TESK_NO_MEMORY;
  }
  return TESK_OK;
}

std::string ReasonOf(TeskResult r) {
  switch (r) {
    case TESK_IO_ERROR:
      return "not a database file, or a damaged one";
    case TESK_ACCESS_DENIED:
      return "cannot be opened for reading";
    case TESK_BUSY:
      return "locked by another connection";
    case TESK_NO_MEMORY:
      return "out of memory";
    case TESK_INVALID_ARGUMENT:
      return "the path is too long";
    default:
      return "a query failed (result " + std::to_string(r) + ")";
  }
}

int Fail(const Database& database, const std::string& reason,
         std::string& err) {
  err += "tesk: " + TeskVisibleText(database.path) + ": " + reason + "\n";
  return kTeskToolFailed;
}

int QueryFailed(const Database& database, TeskResult r, std::string& err) {
  return Fail(database, ReasonOf(r), err);
}

// ---------------------------------------------------------------------------
// Finding and opening the file

bool Locate(const Options& options, Location& location, std::string& err) {
  if (options.hasDatabasePath) {
    location.path = options.databasePath;
    if (TeskSplitDatabasePath(location.path, location.folder,
                              location.fileName)) {
      return true;
    }
    err +=
        "tesk: " + TeskVisibleText(location.path) + ": not a path to a file\n";
    return false;
  }
  std::string common;
  if (!GetCommonTamrikFolder(common) ||
      !JoinPath(common, "tesk", location.folder) ||
      !JoinPath(location.folder, "tesk.db", location.path)) {
    err += "tesk: cannot form the path of the machine's tesk.db\n";
    return false;
  }
  location.fileName = "tesk.db";
  return true;
}

// Opens the file read-only and reads its schema versions. Nothing is created,
// applied or changed, whatever the outcome.
OpenOutcome OpenDatabase(const Location& location, Database& database) {
  OpenOutcome outcome;
  database.path = location.path;
  if (!IsExistingFile(location.path)) {
    outcome.stage = OpenStage::kMissing;
    outcome.reason =
        PathExists(location.path) ? "not a file" : "no database here";
    return outcome;
  }

  outcome.stage = OpenStage::kUnopened;
  try {
    database.connection.reset(new PcdDatabase(
        location.folder, location.fileName, kTeskSchemaVersions, false,
        /*skipFolderAccess=*/true, /*checkSchema=*/false,
        SQLITE_OPEN_READONLY));
  } catch (const std::bad_alloc&) {
    outcome.reason = ReasonOf(TESK_NO_MEMORY);
    return outcome;
  }
  if (database.connection->openStatus != TESK_OK) {
    outcome.reason = ReasonOf(database.connection->openStatus);
    return outcome;
  }

  // The first read of the file tells whether it is SQLite at all.
  Rows rows;
  TeskResult r = QueryRows(
      database, 1, rows,
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name = "
      "'pcd_meta'");
  if (r != TESK_OK) {
    outcome.reason = ReasonOf(r);
    // A journal left by a write that never ended must be rolled back before
    // anyone reads the file, and a read-only connection cannot do that.
    if (r == TESK_ACCESS_DENIED && IsExistingFile(location.path + "-journal")) {
      outcome.reason = "an interrupted write left " + location.fileName +
                       "-journal; the next session that writes rolls it back";
    }
    return outcome;
  }
  outcome.stage = OpenStage::kForeign;
  if (rows.empty()) {
    outcome.reason = "not an installer database (no pcd_meta table)";
    return outcome;
  }

  const char* value = nullptr;
  r = PcdQueryValue(database.connection.get(), &value,
                    "SELECT value FROM pcd_meta WHERE key = '%q'",
                    "schema_version");
  if (r == TESK_OK) {
    database.hasSchemaVersion = true;
    database.schemaVersion = PcdReadInt(value);
  } else if (r != TESK_NOT_FOUND) {
    outcome.reason = ReasonOf(r);
    return outcome;
  }
  r = PcdQueryValue(database.connection.get(), &value,
                    "SELECT value FROM pcd_meta WHERE key = '%q'",
                    "schema_compatibility_version");
  if (r == TESK_OK) {
    database.hasCompatibilityVersion = true;
    database.compatibilityVersion = PcdReadInt(value);
  } else if (r != TESK_NOT_FOUND) {
    outcome.reason = ReasonOf(r);
    return outcome;
  }
  if (!database.hasSchemaVersion || !database.hasCompatibilityVersion) {
    outcome.reason = database.hasSchemaVersion
                         ? "no schema_compatibility_version in pcd_meta"
                         : "no schema_version in pcd_meta";
    return outcome;
  }
  if (database.compatibilityVersion > kTeskTargetSchemaVersion) {
    outcome.stage = OpenStage::kTooNew;
    outcome.reason = "schema_compatibility_version " +
                     std::to_string(database.compatibilityVersion) +
                     " needs a newer library (this one reads up to " +
                     std::to_string(kTeskTargetSchemaVersion) + ")";
    return outcome;
  }
  outcome.stage = OpenStage::kUsable;
  return outcome;
}

// ---------------------------------------------------------------------------
// status

struct StatusCounts {
  int64_t payloads = 0;
  int64_t collections = 0;
  std::map<int, int64_t> memberships = StateCounts();
  std::map<int, int64_t> constraints = {{TESK_CONSTRAINT_CONFLICT, 0},
                                        {TESK_CONSTRAINT_UPGRADE, 0}};
  int64_t upgrades = 0;
};

TeskResult ReadCounts(Database& database, StatusCounts& counts) {
  Rows rows;
  TeskResult r =
      QueryRows(database, 1, rows, "SELECT COUNT(*) FROM vorn_payload");
  if (r != TESK_OK) return r;
  counts.payloads = rows.empty() ? 0 : CountOf(rows[0][0]);
  r = QueryRows(database, 1, rows, "SELECT COUNT(*) FROM vorn_collection");
  if (r != TESK_OK) return r;
  counts.collections = rows.empty() ? 0 : CountOf(rows[0][0]);
  r = QueryRows(database, 2, rows,
                "SELECT installState, COUNT(*) FROM vorn_collection_payload "
                "GROUP BY installState ORDER BY installState");
  if (r != TESK_OK) return r;
  for (const auto& row : rows) {
    counts.memberships[NumberOf(row[0])] += CountOf(row[1]);
  }
  r = QueryRows(database, 2, rows,
                "SELECT constraintType, COUNT(*) FROM vorn_payload_constraint "
                "GROUP BY constraintType ORDER BY constraintType");
  if (r != TESK_OK) return r;
  for (const auto& row : rows) {
    counts.constraints[NumberOf(row[0])] += CountOf(row[1]);
  }
  r = QueryRows(database, 1, rows, "SELECT COUNT(*) FROM upgraded_payloads");
  if (r != TESK_OK) return r;
  counts.upgrades = rows.empty() ? 0 : CountOf(rows[0][0]);
  return TESK_OK;
}

std::string ConstraintCountsText(const std::map<int, int64_t>& byType) {
  int64_t total = 0;
  std::string parts;
  for (const auto& entry : byType) {
    total += entry.second;
    if (!parts.empty()) parts += ", ";
    parts += ConstraintKind(entry.first) + ": " + std::to_string(entry.second);
  }
  return std::to_string(total) + " (" + parts + ")";
}

int RunStatus(const Options& options, const Location& location,
              std::string& out, std::string& err) {
  Database database;
  OpenOutcome outcome = OpenDatabase(location, database);
  bool exists = outcome.stage != OpenStage::kMissing;
  bool versionsRead = outcome.stage == OpenStage::kTooNew ||
                      outcome.stage == OpenStage::kUsable;
  // The integrity check reads pages only; it is worth running on any SQLite
  // file, the foreign and the too new included.
  bool isSqlite = outcome.stage == OpenStage::kForeign || versionsRead;
  int status =
      outcome.stage == OpenStage::kUsable ? kTeskToolOk : kTeskToolFailed;
  std::string reason = outcome.reason;

  Rows integrity;
  bool integrityRead = false;
  if (isSqlite) {
    TeskResult r = QueryRows(database, 1, integrity, "PRAGMA integrity_check");
    if (r == TESK_OK) {
      integrityRead = true;
    } else if (status == kTeskToolOk) {
      status = kTeskToolFailed;
      reason = ReasonOf(r);
    }
  }
  bool healthy =
      integrityRead && integrity.size() == 1 && integrity[0][0] == "ok";
  if (status == kTeskToolOk && !healthy) {
    status = kTeskToolFailed;
    reason = "integrity_check reports problems";
  }

  StatusCounts counts;
  bool countsRead = false;
  if (outcome.stage == OpenStage::kUsable) {
    TeskResult r = ReadCounts(database, counts);
    if (r == TESK_OK) {
      countsRead = true;
    } else {
      // A failed count outranks what the integrity check said.
      status = kTeskToolFailed;
      reason = ReasonOf(r);
    }
  }
  bool usable = outcome.stage == OpenStage::kUsable;

  if (options.json) {
    TeskJsonWriter json;
    json.BeginObject();
    json.Key("database");
    json.String(location.path);
    json.Key("exists");
    json.Bool(exists);
    json.Key("schema_version");
    if (versionsRead) {
      json.Int(database.schemaVersion);
    } else {
      json.Null();
    }
    json.Key("schema_compatibility_version");
    if (versionsRead) {
      json.Int(database.compatibilityVersion);
    } else {
      json.Null();
    }
    json.Key("usable");
    json.Bool(usable);
    json.Key("integrity_check");
    if (integrityRead) {
      json.BeginArray();
      for (const auto& row : integrity) json.String(row[0]);
      json.EndArray();
    } else {
      json.Null();
    }
    json.Key("counts");
    if (countsRead) {
      json.BeginObject();
      json.Key("payloads");
      json.Int(counts.payloads);
      json.Key("collections");
      json.Int(counts.collections);
      json.Key("memberships");
      JsonCounts(json, counts.memberships, "by_state");
      json.Key("constraints");
      JsonCounts(json, counts.constraints, "by_type");
      json.Key("upgrades");
      json.Int(counts.upgrades);
      json.EndObject();
    } else {
      json.Null();
    }
    json.EndObject();
    out += json.Text();
  } else {
    TeskTable table;
    table.kinds = {TeskColumnKind::kFixed, TeskColumnKind::kIdentifier};
    auto add = [&table](const std::string& key, const std::string& value) {
      table.rows.push_back({key, value});
    };
    add("database", Cell(location.path));
    add("exists", exists ? "yes" : "no");
    if (versionsRead) {
      add("schema_version", std::to_string(database.schemaVersion));
      add("schema_compatibility_version",
          std::to_string(database.compatibilityVersion));
    }
    add("usable", usable ? "yes" : "no: " + reason);
    if (integrityRead) {
      for (size_t i = 0; i < integrity.size(); ++i) {
        add(i == 0 ? "integrity_check" : "", Cell(integrity[i][0]));
      }
    }
    if (countsRead) {
      add("payloads", std::to_string(counts.payloads));
      add("collections", std::to_string(counts.collections));
      add("memberships", CountsText(counts.memberships, "state "));
      add("constraints", ConstraintCountsText(counts.constraints));
      add("upgrade rows", std::to_string(counts.upgrades));
    }
    out += TeskRenderTable(table, kTeskOutputWidth);
  }
  if (status != kTeskToolOk) Fail(database, reason, err);
  return status;
}

// ---------------------------------------------------------------------------
// payloads

struct Membership {
  std::string collection;
  int state = 0;
  std::string since;  // the stored time text, empty for NULL
};

struct Payload {
  std::string payload, family, name, version, signature;
  std::vector<Membership> memberships;
};

// Groups the rows of the payload query (one per payload and membership).
void GroupPayloads(const Rows& rows, std::vector<Payload>& payloads) {
  for (const auto& row : rows) {
    if (payloads.empty() || payloads.back().payload != row[0]) {
      Payload payload;
      payload.payload = row[0];
      payload.family = row[1];
      payload.name = row[2];
      payload.version = row[3];
      payload.signature = row[4];
      payloads.push_back(payload);
    }
    if (row[5] == "1") {
      Membership membership;
      membership.collection = row[6];
      membership.state = NumberOf(row[7]);
      membership.since = row[8];
      payloads.back().memberships.push_back(membership);
    }
  }
}

TeskResult QueryPayloads(Database& database, const Options& options,
                         Rows& rows) {
  // Each filter has a statement of its own, so that every value goes in as
  // a "%q" or "%d" conversion.
#define TESK_PAYLOAD_SELECT                                                  \
  "SELECT p.payloadID, p.productFamily, p.productName, p.version, "          \
  "p.signature, m.collectionID IS NOT NULL, IFNULL(m.collectionID, ''), "    \
  "IFNULL(m.installState, ''), IFNULL(m.tsInstalled, '') FROM vorn_payload " \
  "AS p LEFT JOIN vorn_collection_payload AS m ON m.payloadID = p.payloadID "
#define TESK_PAYLOAD_ORDER \
  " ORDER BY p.payloadID, m.tsInstalled, m.collectionID"
  if (options.hasCollection && options.hasState) {
    return QueryRows(database, 9, rows,
                     TESK_PAYLOAD_SELECT
                     "WHERE p.payloadID IN (SELECT payloadID FROM "
                     "vorn_collection_payload WHERE collectionID = '%q' AND "
                     "installState = %d)" TESK_PAYLOAD_ORDER,
                     options.collection.c_str(), options.state);
  }
  if (options.hasCollection) {
    return QueryRows(
        database, 9, rows,
        TESK_PAYLOAD_SELECT
        "WHERE p.payloadID IN (SELECT payloadID FROM "
        "vorn_collection_payload WHERE collectionID = '%q')" TESK_PAYLOAD_ORDER,
        options.collection.c_str());
  }
  if (options.hasState) {
    return QueryRows(
        database, 9, rows,
        TESK_PAYLOAD_SELECT
        "WHERE p.payloadID IN (SELECT payloadID FROM "
        "vorn_collection_payload WHERE installState = %d)" TESK_PAYLOAD_ORDER,
        options.state);
  }
  return QueryRows(database, 9, rows, TESK_PAYLOAD_SELECT TESK_PAYLOAD_ORDER);
#undef TESK_PAYLOAD_SELECT
#undef TESK_PAYLOAD_ORDER
}

void JsonMemberships(TeskJsonWriter& json,
                     const std::vector<Membership>& memberships) {
  json.BeginArray();
  for (const Membership& membership : memberships) {
    json.BeginObject();
    json.Key("collection");
    json.String(membership.collection);
    json.Key("state");
    json.Int(membership.state);
    json.Key("since");
    JsonTime(json, membership.since);
    json.EndObject();
  }
  json.EndArray();
}

int RunPayloads(Database& database, const Options& options, std::string& out,
                std::string& err) {
  Rows rows;
  TeskResult r = QueryPayloads(database, options, rows);
  if (r != TESK_OK) return QueryFailed(database, r, err);
  std::vector<Payload> payloads;
  GroupPayloads(rows, payloads);

  if (options.json) {
    TeskJsonWriter json;
    json.BeginObject();
    json.Key("database");
    json.String(database.path);
    json.Key("filter");
    json.BeginObject();
    json.Key("collection");
    if (options.hasCollection) {
      json.String(options.collection);
    } else {
      json.Null();
    }
    json.Key("state");
    if (options.hasState) {
      json.Int(options.state);
    } else {
      json.Null();
    }
    json.EndObject();
    json.Key("payloads");
    json.BeginArray();
    for (const Payload& payload : payloads) {
      json.BeginObject();
      json.Key("payload");
      json.String(payload.payload);
      json.Key("family");
      json.String(payload.family);
      json.Key("name");
      json.String(payload.name);
      json.Key("version");
      json.String(payload.version);
      json.Key("signature");
      json.String(payload.signature);
      json.Key("collections");
      JsonMemberships(json, payload.memberships);
      json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    out += json.Text();
    return kTeskToolOk;
  }

  if (payloads.empty()) {
    out += "no payloads\n";
    return kTeskToolOk;
  }
  // The product texts stand one above the other (family, name, version,
  // signature), beside one line per collection that the payload is in.
  TeskTable table;
  table.kinds = {TeskColumnKind::kIdentifier, TeskColumnKind::kText,
                 TeskColumnKind::kIdentifier, TeskColumnKind::kFixed};
  table.header = {{"PAYLOAD", "FAMILY", "COLLECTION", "STATE"},
                  {"", "NAME", "", ""},
                  {"", "VERSION", "", ""},
                  {"", "SIGNATURE", "", ""}};
  for (const Payload& payload : payloads) {
    const std::string* const product[] = {&payload.family, &payload.name,
                                          &payload.version, &payload.signature};
    size_t lines = std::max<size_t>(4, payload.memberships.size());
    for (size_t i = 0; i < lines; ++i) {
      std::vector<std::string> row(4);
      if (i == 0) row[0] = Cell(payload.payload);
      if (i < 4) row[1] = Cell(*product[i]);
      if (i < payload.memberships.size()) {
        row[2] = Cell(payload.memberships[i].collection);
        row[3] = std::to_string(payload.memberships[i].state);
      } else if (i == 0) {
        row[3] = "none";
      }
      table.rows.push_back(row);
    }
  }
  out += TeskRenderTable(table, kTeskOutputWidth);
  return kTeskToolOk;
}

// ---------------------------------------------------------------------------
// collections and collection ID

struct Collection {
  std::string collection, collectionPayload, created, modified;
  std::map<int, int64_t> members = StateCounts();
};

void JsonCollectionFields(TeskJsonWriter& json, const Collection& collection) {
  json.Key("collection");
  json.String(collection.collection);
  json.Key("collection_payload");
  json.String(collection.collectionPayload);
  json.Key("created");
  JsonTime(json, collection.created);
  json.Key("modified");
  JsonTime(json, collection.modified);
  json.Key("counts");
  JsonCounts(json, collection.members, "by_state");
}

int RunCollections(Database& database, const Options& options, std::string& out,
                   std::string& err) {
  Rows rows;
  TeskResult r = QueryRows(
      database, 4, rows,
      "SELECT collectionID, collectionPayloadID, IFNULL(tsInstalled, ''), "
      "IFNULL(tsModified, '') FROM vorn_collection ORDER BY collectionID");
  if (r != TESK_OK) return QueryFailed(database, r, err);
  std::vector<Collection> collections;
  std::map<std::string, size_t> index;
  for (const auto& row : rows) {
    Collection collection;
    collection.collection = row[0];
    collection.collectionPayload = row[1];
    collection.created = row[2];
    collection.modified = row[3];
    index[row[0]] = collections.size();
    collections.push_back(collection);
  }
  r = QueryRows(database, 3, rows,
                "SELECT collectionID, installState, COUNT(*) FROM "
                "vorn_collection_payload GROUP BY collectionID, installState");
  if (r != TESK_OK) return QueryFailed(database, r, err);
  bool otherStates = false;
  for (const auto& row : rows) {
    auto found = index.find(row[0]);
    if (found == index.end()) continue;
    int state = NumberOf(row[1]);
    collections[found->second].members[state] += CountOf(row[2]);
    if (state != TESK_STATE_NOT_INSTALLED && state != TESK_STATE_INSTALLED) {
      otherStates = true;
    }
  }

  if (options.json) {
    TeskJsonWriter json;
    json.BeginObject();
    json.Key("database");
    json.String(database.path);
    json.Key("collections");
    json.BeginArray();
    for (const Collection& collection : collections) {
      json.BeginObject();
      JsonCollectionFields(json, collection);
      json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    out += json.Text();
    return kTeskToolOk;
  }

  if (collections.empty()) {
    out += "no collections\n";
    return kTeskToolOk;
  }
  // The collection payload goes on the line below its collection.
  TeskTable table;
  table.kinds = {TeskColumnKind::kIdentifier, TeskColumnKind::kFixed,
                 TeskColumnKind::kFixed, TeskColumnKind::kFixed,
                 TeskColumnKind::kFixed};
  table.header = {{"COLLECTION", "CREATED", "MODIFIED", "STATE 0", "STATE 2"},
                  {"COLLECTION PAYLOAD", "", "", "", ""}};
  if (otherStates) {
    table.kinds.push_back(TeskColumnKind::kFixed);
    table.header[0].push_back("OTHER");
    table.header[1].push_back("");
  }
  for (const Collection& collection : collections) {
    int64_t other = 0;
    for (const auto& entry : collection.members) {
      if (entry.first != TESK_STATE_NOT_INSTALLED &&
          entry.first != TESK_STATE_INSTALLED) {
        other += entry.second;
      }
    }
    std::vector<std::string> first = {
        Cell(collection.collection), TimeCell(collection.created),
        TimeCell(collection.modified),
        std::to_string(collection.members.at(TESK_STATE_NOT_INSTALLED)),
        std::to_string(collection.members.at(TESK_STATE_INSTALLED))};
    std::vector<std::string> second = {Cell(collection.collectionPayload), "",
                                       "", "", ""};
    if (otherStates) {
      first.push_back(std::to_string(other));
      second.push_back("");
    }
    table.rows.push_back(first);
    table.rows.push_back(second);
  }
  out += TeskRenderTable(table, kTeskOutputWidth);
  return kTeskToolOk;
}

int RunCollection(Database& database, const Options& options, std::string& out,
                  std::string& err) {
  const std::string& id = options.operands[0];
  Rows rows;
  TeskResult r = QueryRows(
      database, 4, rows,
      "SELECT collectionID, collectionPayloadID, IFNULL(tsInstalled, ''), "
      "IFNULL(tsModified, '') FROM vorn_collection WHERE collectionID = '%q'",
      id.c_str());
  if (r != TESK_OK) return QueryFailed(database, r, err);
  if (rows.empty()) {
    err += "tesk: " + TeskVisibleText(database.path) + ": no collection " +
           TeskVisibleText(id) + "\n";
    return kTeskToolNotRecorded;
  }
  Collection collection;
  collection.collection = rows[0][0];
  collection.collectionPayload = rows[0][1];
  collection.created = rows[0][2];
  collection.modified = rows[0][3];

  r = QueryRows(
      database, 8, rows,
      "SELECT m.payloadID, m.installState, IFNULL(m.tsInstalled, ''), "
      "p.payloadID IS NOT NULL, IFNULL(p.productFamily, ''), "
      "IFNULL(p.productName, ''), IFNULL(p.version, ''), "
      "IFNULL(p.signature, '') FROM vorn_collection_payload AS m "
      "LEFT JOIN vorn_payload AS p ON p.payloadID = m.payloadID "
      "WHERE m.collectionID = '%q' ORDER BY m.tsInstalled, "
      "m.payloadID",
      id.c_str());
  if (r != TESK_OK) return QueryFailed(database, r, err);
  for (const auto& row : rows) collection.members[NumberOf(row[1])] += 1;

  if (options.json) {
    TeskJsonWriter json;
    json.BeginObject();
    json.Key("database");
    json.String(database.path);
    json.Key("collection");
    json.BeginObject();
    JsonCollectionFields(json, collection);
    json.Key("members");
    json.BeginArray();
    for (const auto& row : rows) {
      bool hasPayloadRow = row[3] == "1";
      json.BeginObject();
      json.Key("payload");
      json.String(row[0]);
      json.Key("state");
      json.Int(NumberOf(row[1]));
      json.Key("since");
      JsonTime(json, row[2]);
      const char* const names[] = {"family", "name", "version", "signature"};
      for (size_t i = 0; i < 4; ++i) {
        json.Key(names[i]);
        if (hasPayloadRow) {
          json.String(row[4 + i]);
        } else {
          json.Null();
        }
      }
      json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    json.EndObject();
    out += json.Text();
    return kTeskToolOk;
  }

  TeskTable facts;
  facts.kinds = {TeskColumnKind::kFixed, TeskColumnKind::kIdentifier};
  facts.rows = {{"collection", Cell(collection.collection)},
                {"collection payload", Cell(collection.collectionPayload)},
                {"created", TimeCell(collection.created)},
                {"modified", TimeCell(collection.modified)},
                {"members", CountsText(collection.members, "state ")}};
  out += TeskRenderTable(facts, kTeskOutputWidth);
  out += "\n";
  if (rows.empty()) {
    out += "no members\n";
    return kTeskToolOk;
  }
  TeskTable members;
  members.kinds = {TeskColumnKind::kIdentifier, TeskColumnKind::kFixed,
                   TeskColumnKind::kFixed, TeskColumnKind::kText,
                   TeskColumnKind::kText};
  members.header = {{"PAYLOAD", "STATE", "SINCE", "FAMILY", "VERSION"},
                    {"", "", "", "NAME", "SIGNATURE"}};
  for (const auto& row : rows) {
    members.rows.push_back({Cell(row[0]), std::to_string(NumberOf(row[1])),
                            TimeCell(row[2]), Cell(row[4]), Cell(row[6])});
    members.rows.push_back({"", "", "", Cell(row[5]), Cell(row[7])});
  }
  out += TeskRenderTable(members, kTeskOutputWidth);
  return kTeskToolOk;
}

// ---------------------------------------------------------------------------
// upgrades and why

void JsonUpgrades(TeskJsonWriter& json, const Rows& rows) {
  json.BeginArray();
  for (const auto& row : rows) {
    json.BeginObject();
    json.Key("original");
    json.String(row[0]);
    json.Key("upgrade");
    json.String(row[1]);
    json.EndObject();
  }
  json.EndArray();
}

std::string UpgradeTable(const Rows& rows) {
  TeskTable table;
  table.kinds = {TeskColumnKind::kIdentifier, TeskColumnKind::kFixed,
                 TeskColumnKind::kIdentifier};
  table.header = {{"ORIGINAL", "", "UPGRADE"}};
  for (const auto& row : rows) {
    table.rows.push_back({Cell(row[0]), "->", Cell(row[1])});
  }
  return TeskRenderTable(table, kTeskOutputWidth);
}

int RunUpgrades(Database& database, const Options& options, std::string& out,
                std::string& err) {
  Rows rows;
  TeskResult r = QueryRows(database, 2, rows,
                           "SELECT payloadIDOriginal, payloadIDUpgraded FROM "
                           "upgraded_payloads ORDER BY payloadIDOriginal");
  if (r != TESK_OK) return QueryFailed(database, r, err);
  if (options.json) {
    TeskJsonWriter json;
    json.BeginObject();
    json.Key("database");
    json.String(database.path);
    json.Key("upgrades");
    JsonUpgrades(json, rows);
    json.EndObject();
    out += json.Text();
    return kTeskToolOk;
  }
  out += rows.empty() ? std::string("no upgrade rows\n") : UpgradeTable(rows);
  return kTeskToolOk;
}

void JsonConstraints(TeskJsonWriter& json, const Rows& rows) {
  json.BeginArray();
  for (const auto& row : rows) {
    int type = NumberOf(row[0]);
    json.BeginObject();
    json.Key("type");
    json.Int(type);
    json.Key("kind");
    json.String(ConstraintKind(type));
    json.Key("payload");
    json.String(row[1]);
    json.EndObject();
  }
  json.EndArray();
}

int RunWhy(Database& database, const Options& options, std::string& out,
           std::string& err) {
  const char* id = options.operands[0].c_str();
  Rows payload, memberships, standsFor, declares, namedBy, upgrades;
  TeskResult r = QueryRows(database, 4, payload,
                           "SELECT productFamily, productName, version, "
                           "signature FROM vorn_payload WHERE payloadID = '%q'",
                           id);
  if (r == TESK_OK) {
    r = QueryRows(database, 3, memberships,
                  "SELECT collectionID, installState, IFNULL(tsInstalled, '') "
                  "FROM vorn_collection_payload WHERE payloadID = '%q' "
                  "ORDER BY tsInstalled, collectionID",
                  id);
  }
  if (r == TESK_OK) {
    r = QueryRows(database, 1, standsFor,
                  "SELECT collectionID FROM vorn_collection WHERE "
                  "collectionPayloadID = '%q' ORDER BY collectionID",
                  id);
  }
  if (r == TESK_OK) {
    r = QueryRows(database, 2, declares,
                  "SELECT constraintType, payloadIDb FROM "
                  "vorn_payload_constraint WHERE payloadID = '%q' ORDER BY "
                  "constraintType, payloadIDb",
                  id);
  }
  if (r == TESK_OK) {
    r = QueryRows(database, 2, namedBy,
                  "SELECT constraintType, payloadID FROM "
                  "vorn_payload_constraint WHERE payloadIDb = '%q' ORDER BY "
                  "constraintType, payloadID",
                  id);
  }
  if (r == TESK_OK) {
    r = QueryRows(database, 2, upgrades,
                  "SELECT payloadIDOriginal, payloadIDUpgraded FROM "
                  "upgraded_payloads WHERE payloadIDOriginal = '%q' OR "
                  "payloadIDUpgraded = '%q' ORDER BY payloadIDOriginal",
                  id, id);
  }
  if (r != TESK_OK) return QueryFailed(database, r, err);

  bool recorded = !payload.empty();
  if (!recorded && memberships.empty() && standsFor.empty() &&
      declares.empty() && namedBy.empty() && upgrades.empty()) {
    err += "tesk: " + TeskVisibleText(database.path) + ": nothing names " +
           TeskVisibleText(options.operands[0]) + "\n";
    return kTeskToolNotRecorded;
  }

  const char* const fields[] = {"family", "name", "version", "signature"};
  if (options.json) {
    TeskJsonWriter json;
    json.BeginObject();
    json.Key("database");
    json.String(database.path);
    json.Key("payload");
    json.String(options.operands[0]);
    json.Key("recorded");
    json.Bool(recorded);
    for (size_t i = 0; i < 4; ++i) {
      json.Key(fields[i]);
      if (recorded) {
        json.String(payload[0][i]);
      } else {
        json.Null();
      }
    }
    json.Key("collections");
    json.BeginArray();
    for (const auto& row : memberships) {
      json.BeginObject();
      json.Key("collection");
      json.String(row[0]);
      json.Key("state");
      json.Int(NumberOf(row[1]));
      json.Key("since");
      JsonTime(json, row[2]);
      json.EndObject();
    }
    json.EndArray();
    json.Key("collection_payload_of");
    json.BeginArray();
    for (const auto& row : standsFor) json.String(row[0]);
    json.EndArray();
    json.Key("declares");
    JsonConstraints(json, declares);
    json.Key("named_by");
    JsonConstraints(json, namedBy);
    json.Key("upgrades");
    JsonUpgrades(json, upgrades);
    json.EndObject();
    out += json.Text();
    return kTeskToolOk;
  }

  TeskTable facts;
  facts.kinds = {TeskColumnKind::kFixed, TeskColumnKind::kIdentifier};
  facts.rows.push_back({"payload", Cell(options.operands[0])});
  facts.rows.push_back({"recorded", recorded ? "yes" : "no payload row"});
  if (recorded) {
    for (size_t i = 0; i < 4; ++i) {
      facts.rows.push_back({fields[i], Cell(payload[0][i])});
    }
  }
  out += TeskRenderTable(facts, kTeskOutputWidth);

  auto section = [&out](const char* title, TeskTable& table) {
    out += "\n";
    out += title;
    out += "\n";
    out += table.rows.empty() ? std::string("  none\n")
                              : TeskRenderTable(table, kTeskOutputWidth);
  };
  TeskTable holding;
  holding.kinds = {TeskColumnKind::kIdentifier, TeskColumnKind::kFixed,
                   TeskColumnKind::kFixed};
  holding.header = {{"COLLECTION", "STATE", "SINCE"}};
  for (const auto& row : memberships) {
    holding.rows.push_back(
        {Cell(row[0]), std::to_string(NumberOf(row[1])), TimeCell(row[2])});
  }
  section("Collections that hold it:", holding);

  TeskTable stands;
  stands.kinds = {TeskColumnKind::kIdentifier};
  stands.header = {{"COLLECTION"}};
  for (const auto& row : standsFor) stands.rows.push_back({Cell(row[0])});
  section("Collections it is the collection payload of:", stands);

  TeskTable declared;
  declared.kinds = {TeskColumnKind::kFixed, TeskColumnKind::kIdentifier};
  declared.header = {{"TYPE", "PAYLOAD"}};
  for (const auto& row : declares) {
    declared.rows.push_back({ConstraintKind(NumberOf(row[0])), Cell(row[1])});
  }
  section("Constraints it declares:", declared);

  TeskTable naming;
  naming.kinds = {TeskColumnKind::kIdentifier, TeskColumnKind::kFixed};
  naming.header = {{"PAYLOAD", "TYPE"}};
  for (const auto& row : namedBy) {
    naming.rows.push_back({Cell(row[1]), ConstraintKind(NumberOf(row[0]))});
  }
  section("Constraints that name it:", naming);

  out += "\nUpgrade rows:\n";
  out += upgrades.empty() ? std::string("  none\n") : UpgradeTable(upgrades);
  return kTeskToolOk;
}

}  // namespace

// ---------------------------------------------------------------------------

std::string TeskIsoTime(int64_t seconds) {
  // 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
  if (seconds < -62135596800LL || seconds > 253402300799LL) return "";
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // The civil date of a day count, in 400-year eras that start on March 1st
  // so that the leap day ends a year.
  days += 719468;  // from 1970-01-01 to 0000-03-01
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t dayOfEra = days - era * 146097;
  int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear =
      dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  int64_t day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
  int64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
  int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

  // Room for any int in each field, so the text is never cut.
  char text[80];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02dZ",
                static_cast<int>(year), static_cast<int>(month),
                static_cast<int>(day), static_cast<int>(rest / 3600),
                static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return text;
}

bool TeskSplitDatabasePath(const std::string& path, std::string& folder,
                           std::string& fileName) {
#ifdef _WIN32
  const char* const separators = "\\/";
#else
  const char* const separators = "/";
#endif
  size_t separator = path.find_last_of(separators);
  std::string name =
      separator == std::string::npos ? path : path.substr(separator + 1);
  if (name.empty() || name == "." || name == "..") return false;
  std::string parent;
  if (!GetParentFolder(path, parent)) return false;
  folder = parent;
  fileName = name;
  return true;
}

int TeskToolMain(const std::vector<std::string>& arguments, std::string& out,
                 std::string& err) {
  Options options;
  std::string problem;
  if (!ParseArguments(arguments, options, problem)) {
    return UsageError(problem, err);
  }
  if (options.help) {
    out += kUsage;
    return kTeskToolOk;
  }

  Location location;
  if (!Locate(options, location, err)) return kTeskToolFailed;
  if (options.command == "status") {
    return RunStatus(options, location, out, err);
  }

  Database database;
  OpenOutcome outcome = OpenDatabase(location, database);
  if (outcome.stage != OpenStage::kUsable) {
    return Fail(database, outcome.reason, err);
  }
  if (options.command == "payloads") {
    return RunPayloads(database, options, out, err);
  }
  if (options.command == "collections") {
    return RunCollections(database, options, out, err);
  }
  if (options.command == "collection") {
    return RunCollection(database, options, out, err);
  }
  if (options.command == "upgrades") {
    return RunUpgrades(database, options, out, err);
  }
  return RunWhy(database, options, out, err);
}
