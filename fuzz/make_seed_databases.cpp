// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Writes the seeds of the fuzz targets that read a tesk.db into the corpus
// folders below the folder named on the command line: small tesk.db files
// (512-byte pages) of the shapes that the commands and tesk meet, made by the
// library itself so that they follow its schema, some with a hot journal or
// a WAL beside them (FuzzJoinFiles). database/ and tesk/ get the files;
// tesk_args/ and qexrun/ get command lines that carry some of them.
//
//   fuzz_make_seed_databases CORPUS
#include <sqlite3.h>

#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "commands/marker.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/planted.h"
#include "teskdb/pcddatabase.h"
#include "teskdb/teskdb.h"
#include "teskdb/teskquery.h"

namespace {

// The payload that the database fuzzer writes and removes.
const char* const kPayload = kFuzzPayload;

void Check(bool ok, const char* what) {
  if (!ok) FuzzFail(nullptr, "seed: %s failed", what);
}

TeskSession* Open() {
  TeskSession* session = nullptr;
  Check(TeskOpenSession(&session, false) == TESK_OK, "TeskOpenSession");
  return session;
}

void Close(TeskSession* session) {
  Check(TeskCommit(session) == TESK_OK, "TeskCommit");
  Check(TeskCloseSession(session) == TESK_OK, "TeskCloseSession");
}

void Install(TeskSession* session, const char* collection, const char* payload,
             const char* const* conflicts, const char* const* upgrades) {
  Check(
      TeskAddPayloadToCollection(session, collection, payload, "family", "name",
                                 "1.0", "sig", conflicts, upgrades) == TESK_OK,
      "TeskAddPayloadToCollection");
  Check(TeskSetPayloadInstallState(session, collection, payload,
                                   kTeskStateInstalled) == TESK_OK,
        "TeskSetPayloadInstallState");
}

void AddCollection(TeskSession* session, const char* collection) {
  Check(TeskAddCollection(session, collection, "{C0000000}") == TESK_OK,
        "TeskAddCollection");
}

void WriteSeed(const std::string& path, const std::string& bytes) {
  FILE* out = std::fopen(path.c_str(), "wb");
  Check(out != nullptr, "fopen");
  Check(std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size(),
        "fwrite");
  Check(std::fclose(out) == 0, "fclose");
  std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
}

// The seeds so far, each as FuzzJoinFiles lays it out, by name.
std::vector<std::pair<std::string, std::string>> seeds;

// Rewrites tesk.db with 512-byte pages, keeps it as the seed name and
// removes it.
void Store(const char* name) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(FuzzDatabasePath().c_str(), &db) == SQLITE_OK, "open");
  Check(sqlite3_exec(db, "PRAGMA page_size=512; VACUUM;", nullptr, nullptr,
                     nullptr) == SQLITE_OK,
        "VACUUM");
  sqlite3_close(db);
  FuzzFiles files;
  files.database = FuzzReadFile(FuzzDatabasePath());
  seeds.emplace_back(name, FuzzJoinFiles(files));
  FuzzRemoveDatabase();
}

// The seed's file put back as tesk.db.
void Restore(const char* name) {
  for (const auto& seed : seeds) {
    if (seed.first == name) {
      FuzzWriteFiles(FuzzSplitFiles(
          reinterpret_cast<const uint8_t*>(seed.second.data()),
          seed.second.size()));
      return;
    }
  }
  FuzzFail(nullptr, "seed: no seed %s", name);
}

// The seed base with statements run on it directly, stored as name.
void Plant(const char* base, const char* name, const char* sql) {
  Restore(base);
  sqlite3* db = nullptr;
  Check(sqlite3_open(FuzzDatabasePath().c_str(), &db) == SQLITE_OK, "open");
  Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql);
  sqlite3_close(db);
  Store(name);
}

// The seed base caught in the middle of a write: the file with some pages
// of the write in it and the journal that undoes them, as a crash leaves
// them. A cache of two pages makes SQLite spill the write into the file
// before the commit, with the journal synced (and so hot) first.
void StoreWithHotJournal(const char* base, const char* name) {
  Restore(base);
  sqlite3* db = nullptr;
  Check(sqlite3_open(FuzzDatabasePath().c_str(), &db) == SQLITE_OK, "open");
  Check(sqlite3_exec(db,
                     "PRAGMA cache_size=2; BEGIN; "
                     "UPDATE vorn_payload SET productName = hex(zeroblob(150)); "
                     "INSERT INTO vorn_payload SELECT '{J' || value || '}', "
                     "'f', hex(zeroblob(100)), 'v', 's' FROM "
                     "(WITH RECURSIVE n(value) AS (SELECT 1 UNION ALL SELECT "
                     "value+1 FROM n WHERE value < 40) SELECT value FROM n);",
                     nullptr, nullptr, nullptr) == SQLITE_OK,
        "the spilled write");
  FuzzFiles files;
  files.database = FuzzReadFile(FuzzDatabasePath());
  files.sideKind = 'j';
  files.side = FuzzReadFile(FuzzDatabasePath() + "-journal");
  Check(files.side.size() > 512, "a journal of the spilled write");
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  seeds.emplace_back(name, FuzzJoinFiles(files));
  FuzzRemoveDatabase();
}

// The seed base switched to WAL mode with a committed write still in the
// WAL: the file and its -wal as they stand while a connection holds them.
void StoreWithWal(const char* base, const char* name) {
  Restore(base);
  sqlite3* db = nullptr;
  Check(sqlite3_open(FuzzDatabasePath().c_str(), &db) == SQLITE_OK, "open");
  Check(sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; "
                     "INSERT INTO vorn_payload VALUES ('{W}', 'f', 'n', 'v', "
                     "'s'); UPDATE pcd_meta SET value = value;",
                     nullptr, nullptr, nullptr) == SQLITE_OK,
        "the write into the WAL");
  FuzzFiles files;
  files.database = FuzzReadFile(FuzzDatabasePath());
  files.sideKind = 'w';
  files.side = FuzzReadFile(FuzzDatabasePath() + "-wal");
  Check(!files.side.empty(), "a WAL");
  sqlite3_close(db);
  seeds.emplace_back(name, FuzzJoinFiles(files));
  FuzzRemoveDatabase();
}

const std::string* SeedBytes(const char* name) {
  for (const auto& seed : seeds) {
    if (seed.first == name) return &seed.second;
  }
  FuzzFail(nullptr, "seed: no seed %s", name);
}

// A command line of NUL-separated arguments, with the seed's files after it.
std::string CommandLine(const std::vector<std::string>& arguments,
                        const char* seed) {
  std::string bytes;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) bytes += '\0';
    bytes += arguments[i];
  }
  bytes += kFuzzFileMark;
  bytes += *SeedBytes(seed);
  return bytes;
}

void MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    FuzzFail(nullptr, "seed: cannot create %s", path.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS\n", argv[0]);
    return 64;
  }
  const std::string corpus = argv[1];
  FuzzSetUp();

  // A fresh database: the write creates the marker collection.
  FuzzRemoveDatabase();
  Close(Open());
  Store("fresh.db");

  // The payload recorded: the write finds it, the remove takes it and the
  // marker collection away.
  {
    TeskSession* session = Open();
    AddCollection(session, MarkerCollectionID);
    Install(session, MarkerCollectionID, kPayload, nullptr, nullptr);
    Close(session);
  }
  Store("recorded.db");

  // Several collections, constraints, upgrades and data rows.
  {
    TeskSession* session = Open();
    AddCollection(session, MarkerCollectionID);
    AddCollection(session, "second");
    const char* const upgrades[] = {"{OLD}", nullptr};
    Install(session, MarkerCollectionID, "{OLD}", nullptr, nullptr);
    Install(session, "second", "{NEW}", nullptr, upgrades);
    Install(session, "second", "{SHARED}", nullptr, nullptr);
    Install(session, MarkerCollectionID, "{SHARED}", nullptr, nullptr);
    Check(PcdExec(session->database,
                  "INSERT INTO payload_data (payloadID, domain, key, value) "
                  "VALUES ('{NEW}', 'd', 'k', 'v')") == TESK_OK,
          "payload_data");
    Check(PcdExec(session->database,
                  "INSERT INTO collection_data (collectionID, domain, key, "
                  "value) VALUES ('second', 'd', 'k', NULL)") == TESK_OK,
          "collection_data");
    Close(session);
  }
  Store("populated.db");

  // An installed payload that declares a conflict with the fuzzer's payload:
  // setting its state fails.
  {
    TeskSession* session = Open();
    AddCollection(session, "second");
    const char* const conflicts[] = {kPayload, nullptr};
    Install(session, "second", "{RIVAL}", conflicts, nullptr);
    Close(session);
  }
  Store("conflict.db");

  // A version-1 database with an upgrade chain: opening runs versions 2 and 3.
  {
    PcdOpenOptions options;
    options.skipFolderAccess = true;
    options.checkSchema = false;
    PcdDatabase database(FuzzDatabaseFolder(), kTeskDatabaseFileName, options);
    Check(database.openStatus() == TESK_OK, "open without schema check");
    Check(database.ApplySchemaVersion(1) == TESK_OK, "schema version 1");
    for (const char* payload : {"{A}", "{B}", "{C}"}) {
      Check(PcdExec(&database,
                    "INSERT INTO vorn_payload VALUES ('%q', 'f', 'n', 'v', "
                    "'s')",
                    payload) == TESK_OK,
            "payload");
    }
    Check(PcdExec(&database,
                  "INSERT INTO upgraded_payloads VALUES ('{A}', '{B}')") ==
              TESK_OK,
          "upgrade");
    Check(PcdExec(&database,
                  "INSERT INTO upgraded_payloads VALUES ('{B}', '{C}')") ==
              TESK_OK,
          "upgrade");
    Check(database.Commit() == TESK_OK, "commit");
  }
  Store("version1.db");

  // A version-2 file, as the release before the schema's version 3 left it:
  // opening applies version 3.
  {
    PcdOpenOptions options;
    options.skipFolderAccess = true;
    options.checkSchema = false;
    PcdDatabase database(FuzzDatabaseFolder(), kTeskDatabaseFileName, options);
    Check(database.openStatus() == TESK_OK, "open without schema check");
    Check(database.ApplySchemaVersion(1) == TESK_OK, "schema version 1");
    Check(database.ApplySchemaVersion(2) == TESK_OK, "schema version 2");
    Check(PcdExec(&database,
                  "INSERT INTO vorn_payload VALUES ('%q', 'f', 'n', 'v', 's')",
                  kPayload) == TESK_OK,
          "payload");
    Check(database.Commit() == TESK_OK, "commit");
  }
  Store("version2.db");

  // Side files: a write interrupted with its journal hot, and a file in WAL
  // mode with a write not yet checkpointed.
  StoreWithHotJournal("populated.db", "populated_hot_journal");
  StoreWithHotJournal("recorded.db", "recorded_hot_journal");
  StoreWithWal("recorded.db", "recorded_wal");

  // SQL planted in the file: the write of the fuzzed payload, its removal,
  // and every query of payloads would run without end but for the bounds.
  Plant("populated.db", "planted_write_loop.db", kPlantEndlessInsertTrigger);
  Plant("recorded.db", "planted_removal_loop.db", kPlantEndlessInsertTrigger);
  Plant("populated.db", "planted_endless_view.db", kPlantEndlessPayloadView);

  MakeFolder(corpus);
  for (const char* target : {"database", "tesk"}) {
    MakeFolder(corpus + "/" + target);
    for (const auto& seed : seeds) {
      WriteSeed(corpus + "/" + target + "/" + seed.first, seed.second);
    }
  }
  // Hostile files together with command lines that reach them.
  MakeFolder(corpus + "/tesk_args");
  MakeFolder(corpus + "/qexrun");
  const std::string payload = kPayload;
  WriteSeed(corpus + "/tesk_args/json_why_populated",
            CommandLine({"--json", "why", payload}, "populated.db"));
  WriteSeed(corpus + "/tesk_args/db_link_verify_conflict",
            CommandLine({"--db", "link", "verify"}, "conflict.db"));
  WriteSeed(corpus + "/tesk_args/status_hot_journal",
            CommandLine({"status"}, "populated_hot_journal"));
  WriteSeed(corpus + "/tesk_args/payloads_tsv_version1",
            CommandLine({"payloads", "--tsv"}, "version1.db"));
  WriteSeed(corpus + "/qexrun/write_populated_hot_journal",
            CommandLine({"CoexistenceProducts", "F", "N", "{Q}", "1", "s"},
                        "populated_hot_journal"));
  WriteSeed(corpus + "/qexrun/remove_json_recorded_wal",
            CommandLine({"--json", "RemoveCoexistenceProducts", payload},
                        "recorded_wal"));
  WriteSeed(corpus + "/qexrun/write_version2",
            CommandLine({"--then", "none", "0", "F", "N", payload, "1", "s"},
                        "version2.db"));
  WriteSeed(corpus + "/qexrun/write_planted_loop",
            CommandLine({"CoexistenceProducts", "F", "N", "{Q}", "1", "s"},
                        "planted_write_loop.db"));
  WriteSeed(corpus + "/qexrun/remove_planted_loop",
            CommandLine({"--json", "RemoveCoexistenceProducts", payload},
                        "planted_removal_loop.db"));
  WriteSeed(corpus + "/tesk_args/json_status_endless_view",
            CommandLine({"--json", "status"}, "planted_endless_view.db"));
  return 0;
}
