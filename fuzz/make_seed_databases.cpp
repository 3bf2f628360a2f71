// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Writes the seed databases of the database fuzzer into the folder named on
// the command line: small tesk.db files (512-byte pages) of the shapes that
// the commands meet. Made by the library itself, so they follow its schema.
//
//   fuzz_make_seed_databases FOLDER
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "commands/marker.h"
#include "fuzz/fuzz_support.h"
#include "teskdb/pcddatabase.h"
#include "teskdb/teskdb.h"
#include "teskdb/teskquery.h"

namespace {

// The payload that the database fuzzer writes and removes.
const char kPayload[] = "{F0220000-0000-0000-0000-000000000000}";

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

// Rewrites tesk.db with 512-byte pages and stores it as folder/name.
void Store(const std::string& folder, const char* name) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(FuzzDatabasePath().c_str(), &db) == SQLITE_OK, "open");
  Check(sqlite3_exec(db, "PRAGMA page_size=512; VACUUM;", nullptr, nullptr,
                     nullptr) == SQLITE_OK,
        "VACUUM");
  sqlite3_close(db);
  std::string bytes = FuzzReadFile(FuzzDatabasePath());
  std::string path = folder + "/" + name;
  FILE* out = std::fopen(path.c_str(), "wb");
  Check(out != nullptr, "fopen");
  Check(std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size(),
        "fwrite");
  std::fclose(out);
  std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
  FuzzRemoveDatabase();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 64;
  }
  const std::string folder = argv[1];
  FuzzSetUp();

  // A fresh database: the write creates the marker collection.
  FuzzRemoveDatabase();
  Close(Open());
  Store(folder, "fresh.db");

  // The payload recorded: the write finds it, the remove takes it and the
  // marker collection away.
  {
    TeskSession* session = Open();
    AddCollection(session, MarkerCollectionID);
    Install(session, MarkerCollectionID, kPayload, nullptr, nullptr);
    Close(session);
  }
  Store(folder, "recorded.db");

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
  Store(folder, "populated.db");

  // An installed payload that declares a conflict with the fuzzer's payload:
  // setting its state fails.
  {
    TeskSession* session = Open();
    AddCollection(session, "second");
    const char* const conflicts[] = {kPayload, nullptr};
    Install(session, "second", "{RIVAL}", conflicts, nullptr);
    Close(session);
  }
  Store(folder, "conflict.db");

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
  Store(folder, "version1.db");
  return 0;
}
