// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The installer database library: sessions on the machine's tesk.db and the
// payload and collection operations on it. Every function returns a
// TeskResult; none logs, none commits on its own (but TeskCommit and
// TeskCloseSession). Strings are NUL-terminated UTF-8; every string or list
// that a function hands out belongs to the session and stays valid until the
// session is closed.
#pragma once

#include <cstdint>

#include "teskdb/teskresult.h"

// Install states of a payload in a collection. The list queries also take
// 1 and 3 as filters and kTeskStateAny for every state.
constexpr int32_t kTeskStateNotInstalled = 0;
constexpr int32_t kTeskStateInstalled = 2;
constexpr int32_t kTeskStateAny = 4;

// Kinds of constraint that one payload declares about another.
constexpr int32_t kTeskConstraintConflict = 0;
constexpr int32_t kTeskConstraintUpgrade = 1;

// An open session; opaque to callers.
struct TeskSession;

// One collection's row, filled by TeskGetCollectionInfo. The strings live in
// the session's string arena.
struct TeskCollectionInfo {
  const char* collectionID;
  const char* collectionPayloadID;
  int64_t tsInstalled;
  int64_t tsModified;
};

// Translates an SQLite primary result code into a TeskResult.
TeskResult TeskResultFromSqlite(int sqliteResult);

// On success, stores the new session in *session and returns TESK_OK. On
// failure stores nullptr in *session and returns non-OK (TESK_INVALID_ARGUMENT
// for a null session pointer, which is left alone).
TeskResult TeskOpenSession(TeskSession** session, bool readOnly);

// Commits what is pending (TeskCommit, so the file is flushed only when
// something changed since its last flush), closes the connection and frees
// the session. Returns the result of closing the connection.
TeskResult TeskCloseSession(TeskSession* session);

// Begins a step: an immediate transaction that takes the file's write lock,
// waiting up to 2000 ms for it, before the step reads anything, so that the
// step's lookups and changes see no other installer's change between them.
// Readers are not blocked until the commit. TESK_OK also when a transaction
// is open already. TeskCommit or TeskRollback ends the step. TESK_IO_ERROR,
// with no transaction left open, when tesk.db has been renamed over or
// deleted since the session opened it.
TeskResult TeskBeginStep(TeskSession* session);

// Commits the open transaction, if any, and has the file flushed when the
// session changed it since its last flush (a commit with nothing to commit
// after a flush syncs nothing again). TESK_IO_ERROR when the transaction was
// committed into a tesk.db that had meanwhile been renamed over or deleted:
// nothing of it is in the file at the database's name, and nothing is
// flushed.
TeskResult TeskCommit(TeskSession* session);

// Rolls the open transaction back, if any.
TeskResult TeskRollback(TeskSession* session);

// Creates a collection, or replaces an existing one's collectionPayloadID
// and refreshes its tsModified.
TeskResult TeskAddCollection(TeskSession* session, const char* collectionID,
                             const char* collectionPayloadID);

// Stores (or replaces) the payload's row, adds it to the collection with state
// 0 unless it is a member already, and records its constraints. conflicts and
// upgrades are null-terminated lists and may be null.
TeskResult TeskAddPayloadToCollection(
    TeskSession* session, const char* collectionID, const char* payloadID,
    const char* productFamily, const char* productName, const char* version,
    const char* signature, const char* const* conflicts,
    const char* const* upgrades);

// Records a constraint that payloadID declares about payloadIDb.
TeskResult TeskAddPayloadConstraint(TeskSession* session, const char* payloadID,
                                    int32_t constraintType,
                                    const char* payloadIDb);

// Sets the payload's install state in the collection (0 or 2). For 2 it first
// refuses an installed conflicting payload (TESK_CONFLICT) and records
// upgrades.
TeskResult TeskSetPayloadInstallState(TeskSession* session,
                                      const char* collectionID,
                                      const char* payloadID,
                                      int32_t installState);

// Deletes the payload, and every payload recorded as upgraded to it.
TeskResult TeskRemovePayload(TeskSession* session, const char* payloadID);

// Deletes the collection, and those of its members that belong to it alone
// and that no payload was upgraded to.
TeskResult TeskRemoveCollection(TeskSession* session, const char* collectionID);

// On success stores the collection's members in *payloads: with installState
// 0 to 3 those in that state, oldest first; with 4 all of them. TESK_NOT_FOUND
// when there are none.
TeskResult TeskGetPayloadsInCollection(TeskSession* session,
                                       int32_t installState,
                                       const char* collectionID,
                                       const char* const** payloads);

// On success stores the payload's install state in the collection in
// *installState (0 to 3; -1 for a stored value that is no such integer).
// TESK_NOT_FOUND when the payload is no member of it; *installState is then
// left alone, as after any failure.
TeskResult TeskGetPayloadInstallState(TeskSession* session,
                                      const char* collectionID,
                                      const char* payloadID,
                                      int32_t* installState);

// TESK_OK when the collection has at least one member, in any state;
// TESK_NOT_FOUND when it has none (or does not exist).
TeskResult TeskCollectionHasPayloads(TeskSession* session,
                                     const char* collectionID);

// On success stores the collections that hold the payload in *collections,
// oldest first (installState 0 to 3, or 4 for any). TESK_NOT_FOUND when none.
TeskResult TeskGetCollectionsForPayload(TeskSession* session,
                                        int32_t installState,
                                        const char* payloadID,
                                        const char* const** collections);

// On success stores the upgrade rows in *pairs: original, upgrade, original,
// upgrade, ... TESK_NOT_FOUND when there are none.
TeskResult TeskGetUpgradedPayloads(TeskSession* session,
                                   const char* const** pairs);

// On success fills *info with the collection's row. TESK_NOT_FOUND for an
// unknown collection or a connection that is not open, TESK_NO_CONNECTION for
// a session without one.
TeskResult TeskGetCollectionInfo(TeskSession* session, const char* collectionID,
                                 TeskCollectionInfo* info);
