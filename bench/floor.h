// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The floor of every benchmark case: the statements that the library runs for
// it, in the same order, in the same transactions and with the same commits,
// issued straight through SQLite's API, together with the file-system calls
// that the design asks for (folder creation, access modes, the flush after a
// commit). No code of the library runs here; the statement texts and the
// schema table are the only things shared with it. The benchmarks check, by
// tracing both, that each floor runs exactly the library's statements.
#pragma once

struct sqlite3;

struct FloorWriteArguments {
  const char* productFamily;
  const char* productName;
  const char* payloadID;
  const char* productVersion;
  const char* productSignature;
};

// The write command's cycle: open, Execute, Commit, close. False when a step
// failed or the payload was recorded already.
bool FloorWriteCycle(const FloorWriteArguments& arguments);

// The remove command's cycle. False when a step failed or the payload was not
// the marker collection's alone.
bool FloorRemoveCycle(const char* payloadID);

// Opening a session: the folders, the file, the defences and busy handler,
// the schema check (and upgrade), the access modes. Null on failure.
sqlite3* FloorOpen();

// Committing a session: "COMMIT" when a transaction is open, then the flush.
// Returns SQLite's result of the commit.
int FloorCommit(sqlite3* db);

// Closing a session: the commit with its flush, then the connection.
int FloorClose(sqlite3* db);

// Setting a payload's install state to 2 in a collection: the conflict
// checks, the upgrade bookkeeping and the membership. Returns 0, 16 for an
// installed conflicting payload, or SQLite's result of the failing statement.
int FloorSetInstalled(sqlite3* db, const char* collectionID,
                      const char* payloadID);

// Reading a collection's row with SQLite's table interface. Returns the number
// of rows, or -1 on failure.
int FloorCollectionInfo(sqlite3* db, const char* collectionID);

// Listing a collection's members in a state (0 to 3), oldest first. Returns
// the number of rows, or -1 on failure.
int FloorPayloadsInCollection(sqlite3* db, int installState,
                              const char* collectionID);
