// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Payload and collection operations: collections, memberships with their
// install states, conflict checks and upgrade bookkeeping, removal and the
// list queries. Every changing statement begins with "INSERT ", "UPDATE " or
// "DELETE ", so the first one opens the session's transaction; nothing here
// commits or rolls back.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "teskdb/pcddatabase.h"

namespace {

// The timestamp that a "%lld" conversion receives: the full 64-bit time, so
// that times after 2038 stay positive and in order.
long long Now() { return static_cast<long long>(TeskCurrentTime()); }

// A stored timestamp as a number (blanks, sign, digits, as strtoll reads
// them, clamped to its range); NULL reads as 0.
int64_t ReadTime(const char* text) {
  return text != nullptr ? static_cast<int64_t>(std::strtoll(text, nullptr, 10))
                         : 0;
}

// A null list counts as 0. PcdQueryList stores an SQL NULL as a null entry, so such an entry ends
// the count just as the terminator does.
size_t CountEntries(const char* const* list) {
  size_t count = 0;
  while (list != nullptr && list[count] != nullptr) ++count;
  return count;
}

// Returns TESK_CONFLICT when a payload of the list is installed somewhere,
// TESK_OK when none is, or the first failing lookup's result.
TeskResult CheckConflicts(TeskSession* session, const char* query,
                          const char* payloadID) {
  const char* const* others = nullptr;
  // Both queries passed in take the same two arguments in the same order, the ID for '%q' and the
  // type for %d. A new query must keep that order, since nothing checks it against the format.
  TeskResult r = PcdQueryList(session->database, &others, query, payloadID,
                              kTeskConstraintConflict);
  if (r == TESK_NOT_FOUND) return TESK_OK;
  if (r != TESK_OK) return r;
  for (size_t i = 0; others[i] != nullptr; ++i) {
    const char* const* collections = nullptr;
    // Each lookup fills arena blocks of its own, so the list in others stays valid while the loop
    // runs further queries.
    r = TeskGetCollectionsForPayload(session, kTeskStateInstalled, others[i],
                                     &collections);
    // Named in a constraint but installed nowhere: no conflict, and the next one is tried.
    if (r == TESK_NOT_FOUND) continue;
    if (r != TESK_OK) return r;
    if (CountEntries(collections) > 0) return TESK_CONFLICT;
  }
  // Not r, which may still hold TESK_NOT_FOUND from the last lookup.
  return TESK_OK;
}

// In a constraint row payloadID is the side that declares and payloadIDb the side it names. This
// query goes from the named payload to its declarers. With a row (B, A, upgrade), asking for A
// gives B.
const char kSelectDeclaringPayloads[] =
    "SELECT payloadID FROM vorn_payload_constraint WHERE payloadIDb = '%q' AND "
    "constraintType=%d";
// The opposite direction: from the declaring payload to those it names. With a row (B, A,
// upgrade), asking for B gives A.
const char kSelectDeclaredPayloads[] =
    "SELECT payloadIDb FROM vorn_payload_constraint WHERE payloadID = '%q' AND "
    "constraintType=%d";
// The first argument is the superseded payload and the second its successor. OR REPLACE lets a new
// row take the place of one that it clashes with, where a plain INSERT would fail.
const char kInsertUpgrade[] =
    "INSERT OR REPLACE INTO upgraded_payloads (payloadIDOriginal, "
    "payloadIDUpgraded) VALUES ('%q', '%q')";
const char kDeletePayload[] = "DELETE FROM vorn_payload WHERE payloadID = '%q'";

// Records the payload as upgraded to the first installed payload that
// declares an upgrade of it.
TeskResult RecordUpgradedBy(TeskSession* session, const char* payloadID) {
  const char* const* upgrades = nullptr;
  // The query has no ORDER BY, so with several installed upgrades the one recorded is whichever
  // SQLite returns first.
  TeskResult r = PcdQueryList(session->database, &upgrades,
                              kSelectDeclaringPayloads, payloadID,
                              kTeskConstraintUpgrade);
  if (r == TESK_NOT_FOUND) return TESK_OK;
  if (r != TESK_OK) return r;
  for (size_t i = 0; upgrades[i] != nullptr; ++i) {
    const char* const* collections = nullptr;
    r = TeskGetCollectionsForPayload(session, kTeskStateInstalled, upgrades[i],
                                     &collections);
    if (r == TESK_NOT_FOUND) continue;
    if (r != TESK_OK) return r;
    // Returns at the first match, so one call writes at most one pair.
    return PcdExec(session->database, kInsertUpgrade, payloadID, upgrades[i]);
  }
  return TESK_OK;
}

// Records every installed payload that this payload upgrades as upgraded to
// it, moves the rows upgraded to those payloads over to it, and drops the
// superseded payloads' data.
TeskResult RecordUpgrades(TeskSession* session, const char* payloadID) {
  const char* const* originals = nullptr;
  TeskResult r = PcdQueryList(session->database, &originals,
                              kSelectDeclaredPayloads, payloadID,
                              kTeskConstraintUpgrade);
  if (r == TESK_NOT_FOUND) return TESK_OK;
  if (r != TESK_OK) return r;
  for (size_t i = 0; originals[i] != nullptr; ++i) {
    const char* original = originals[i];
    // Keeps older pairs pointing at the newest payload. If P1 was upgraded to P2 and P3 now
    // upgrades P2, the pair (P1, P2) becomes (P1, P3). This runs before the installed check, so
    // older pairs move even when P2 itself is installed nowhere. An UPDATE that matches no row
    // still gives TESK_OK.
    r = PcdExec(session->database,
                "UPDATE upgraded_payloads SET payloadIDUpgraded = '%q' WHERE "
                "payloadIDUpgraded = '%q'",
                payloadID, original);
    if (r == TESK_NOT_FOUND) continue;
    if (r != TESK_OK) return r;

    const char* const* collections = nullptr;
    r = TeskGetCollectionsForPayload(session, kTeskStateInstalled, original,
                                     &collections);
    if (r == TESK_NOT_FOUND) continue;
    if (r != TESK_OK) return r;
    if (CountEntries(collections) == 0) continue;

    // In the same example this adds (P2, P3), and only when P2 is installed in some collection.
    r = PcdExec(session->database, kInsertUpgrade, original, payloadID);
    if (r != TESK_OK) return r;
    // Drops the payload_data rows alone; the statement leaves the vorn_payload row in place, so
    // the superseded payload remains known.
    r = PcdExec(session->database,
                "DELETE FROM payload_data WHERE payloadID = '%q'", original);
    if (r != TESK_OK) return r;
  }
  return TESK_OK;
}

// A list query on the memberships by install state: stateQuery (key as
// '%q', then the state as %d) for a state from 0 to 3, anyStateQuery (key
// alone) for kTeskStateAny; TESK_INVALID_ARGUMENT for any other state.
TeskResult QueryMembershipList(TeskSession* session, int32_t installState,
                               const char* key, const char* const** list,
                               const char* stateQuery,
                               const char* anyStateQuery) {
  if (installState >= 0 && installState <= 3) {
    return PcdQueryList(session->database, list, stateQuery, key,
                        static_cast<int>(installState));
  }
  if (installState == kTeskStateAny) {
    return PcdQueryList(session->database, list, anyStateQuery, key);
  }
  return TESK_INVALID_ARGUMENT;
}

}  // namespace

// Adds a collection or refreshes an existing one. The INSERT is tried first, and its constraint
// failure is what tells that the row is there already, so no separate lookup is needed.
TeskResult TeskAddCollection(TeskSession* session, const char* collectionID,
                             const char* collectionPayloadID) {
  if (session == nullptr || collectionID == nullptr ||
      collectionPayloadID == nullptr) {
    return TESK_INVALID_ARGUMENT;
  }
  // Read once, so that a new collection starts with tsInstalled equal to tsModified.
  long long now = Now();
  TeskResult r = PcdExec(session->database,
                         "INSERT INTO vorn_collection (collectionID, "
                         "collectionPayloadID, tsInstalled, tsModified) VALUES "
                         "('%q', '%q', %lld, %lld)",
                         collectionID, collectionPayloadID, now, now);
  // Success and unrelated failures both end here. A refused INSERT undoes just itself under
  // SQLite's default conflict handling, so the UPDATE below continues in the same transaction.
  if (r != TESK_CONSTRAINT) return r;
  // tsInstalled is left out on purpose of the SET list: the collection keeps its first
  // installation time.
  return PcdExec(session->database,
                 "UPDATE vorn_collection SET collectionPayloadID = '%q', "
                 "tsModified = %lld WHERE collectionID = '%q'",
                 collectionPayloadID, now, collectionID);
}

// Writes the payload row, then the membership, then the constraints. A failure returns at once and
// leaves the earlier rows pending in the open transaction, so the caller must roll back to be rid
// of them. Both lists end with a null entry, and either may be null, meaning none.
TeskResult TeskAddPayloadToCollection(
    TeskSession* session, const char* collectionID, const char* payloadID,
    const char* productFamily, const char* productName, const char* version,
    const char* signature, const char* const* conflicts,
    const char* const* upgrades) {
  if (session == nullptr || collectionID == nullptr || payloadID == nullptr ||
      productFamily == nullptr || productName == nullptr ||
      version == nullptr || signature == nullptr) {
    return TESK_INVALID_ARGUMENT;
  }
  // A payloadID that is already known gets the new family, name, version and signature instead of
  // an error.
  TeskResult r = PcdExec(session->database,
                         "INSERT OR REPLACE INTO vorn_payload (payloadID, "
                         "productFamily, productName, version, signature) "
                         "VALUES ('%q', '%q', '%q', '%q', '%q')",
                         payloadID, productFamily, productName, version,
                         signature);
  if (r != TESK_OK) return r;

  // An existing membership keeps its state and time; the membership trigger's
  // refusal of an unknown collection is the same 6 and passes too.
  r = PcdExec(session->database,
              "INSERT INTO vorn_collection_payload (collectionID, payloadID, "
              "installState, tsInstalled) VALUES ('%q', '%q', %d, %lld)",
              collectionID, payloadID, kTeskStateNotInstalled, Now());
  // The plain INSERT above is what protects an existing membership: with OR REPLACE, adding an
  // installed payload again would set it back to not installed.
  if (r == TESK_CONSTRAINT) r = TESK_OK;
  if (r != TESK_OK) return r;

  for (size_t i = 0; conflicts != nullptr && conflicts[i] != nullptr; ++i) {
    r = TeskAddPayloadConstraint(session, payloadID, kTeskConstraintConflict,
                                 conflicts[i]);
    if (r != TESK_OK) return r;
  }
  for (size_t i = 0; upgrades != nullptr && upgrades[i] != nullptr; ++i) {
    r = TeskAddPayloadConstraint(session, payloadID, kTeskConstraintUpgrade,
                                 upgrades[i]);
    if (r != TESK_OK) return r;
  }
  return TESK_OK;
}

// Records that payloadID declares the constraint against payloadIDb; swapping the two reverses its
// meaning for the install checks. Adding the same constraint again succeeds because of OR REPLACE.
// The type is stored as given, without a range check.
TeskResult TeskAddPayloadConstraint(TeskSession* session, const char* payloadID,
                                    int32_t constraintType,
                                    const char* payloadIDb) {
  if (session == nullptr || payloadID == nullptr || payloadIDb == nullptr) {
    return TESK_INVALID_ARGUMENT;
  }
  return PcdExec(session->database,
                 "INSERT OR REPLACE INTO vorn_payload_constraint (payloadID, "
                 "payloadIDb, constraintType) VALUES ('%q', '%q', %d)",
                 payloadID, payloadIDb, static_cast<int>(constraintType));
}

// Installing runs two conflict checks, then the upgrade bookkeeping, then the membership write.
// The checks only read, so a TESK_CONFLICT returns before this call has changed anything. Setting
// a payload to not installed skips all of that and leaves its upgrade pairs as they are.
TeskResult TeskSetPayloadInstallState(TeskSession* session,
                                      const char* collectionID,
                                      const char* payloadID,
                                      int32_t installState) {
  if (session == nullptr || collectionID == nullptr || payloadID == nullptr) {
    return TESK_INVALID_ARGUMENT;
  }
  // Narrower than the list queries, which accept states 0 to 3: only these two can be set.
  if (installState != kTeskStateNotInstalled &&
      installState != kTeskStateInstalled) {
    return TESK_INVALID_ARGUMENT;
  }
  if (installState == kTeskStateInstalled) {
    // Conflicts declared against the payload, then those that it declares.
    TeskResult r = CheckConflicts(session, kSelectDeclaringPayloads, payloadID);
    if (r != TESK_OK) return r;
    // Both directions are needed because a conflict is stored once, under the payload that
    // declared it. Neither check looks at collectionID: a conflicting payload installed in another
    // collection blocks this one too.
    r = CheckConflicts(session, kSelectDeclaredPayloads, payloadID);
    if (r != TESK_OK) return r;
    r = RecordUpgradedBy(session, payloadID);
    if (r != TESK_OK) return r;
    r = RecordUpgrades(session, payloadID);
    if (r != TESK_OK) return r;
  }
  // Works with or without an earlier membership row. The time is renewed for either state, which
  // moves the payload to the end of the lists ordered by tsInstalled. A constraint failure reaches
  // the caller here, unlike in TeskAddPayloadToCollection.
  return PcdExec(session->database,
                 "INSERT OR REPLACE INTO vorn_collection_payload (collectionID, "
                 "payloadID, installState, tsInstalled) VALUES ('%q', '%q', "
                 "%d, %lld)",
                 collectionID, payloadID, static_cast<int>(installState),
                 Now());
}

// Removes the payloads recorded as upgraded to this one, then the payload itself. Only direct
// pairs are followed.
TeskResult TeskRemovePayload(TeskSession* session, const char* payloadID) {
  if (session == nullptr || payloadID == nullptr) return TESK_INVALID_ARGUMENT;
  const char* const* pairs = nullptr;
  TeskResult r = TeskGetUpgradedPayloads(session, &pairs);
  // TESK_NOT_FOUND means that no upgrades are recorded at all, and just the payload itself is left
  // to delete.
  if (r != TESK_OK && r != TESK_NOT_FOUND) return r;
  if (r == TESK_OK) {
    // The pairs were read once, before the first delete.
    for (size_t i = 0; pairs[i] != nullptr && pairs[i + 1] != nullptr; i += 2) {
      // The list is flat, original then successor, hence the step of two. For {A, P, B, Q} and
      // payload P, the pass at i = 0 deletes A, and the one at i = 2 skips B.
      if (std::strcmp(pairs[i + 1], payloadID) != 0) continue;
      r = PcdExec(session->database, kDeletePayload, pairs[i]);
      if (r != TESK_OK && r != TESK_NOT_FOUND) return r;
    }
  }
  // A DELETE that matches no row still succeeds, so removing an unknown payload gives TESK_OK.
  return PcdExec(session->database, kDeletePayload, payloadID);
}

// Deletes the members that belong to no other collection, then the collection. An error midway
// returns before the collection row is touched, with the deletes made so far still pending in the
// transaction.
TeskResult TeskRemoveCollection(TeskSession* session,
                                const char* collectionID) {
  if (session == nullptr || collectionID == nullptr) {
    return TESK_INVALID_ARGUMENT;
  }
  const char* const* members = nullptr;
  TeskResult r =
      TeskGetPayloadsInCollection(session, kTeskStateAny, collectionID, &members);
  if (r != TESK_OK && r != TESK_NOT_FOUND) return r;
  if (r == TESK_OK) {
    for (size_t i = 0; members[i] != nullptr; ++i) {
      const char* member = members[i];
      const char* const* collections = nullptr;
      // Asks for memberships in every state, so a collection that lists the payload without having
      // it installed still keeps it. Since the member was just read from this collection, at least
      // one row is expected, and TESK_NOT_FOUND counts as a failure.
      r = TeskGetCollectionsForPayload(session, kTeskStateAny, member,
                                       &collections);
      if (r != TESK_OK) return r;
      // A count of 1 is this collection alone. With 2, another collection still refers to the
      // payload and it stays.
      if (CountEntries(collections) != 1) continue;

      // A payload that another payload was upgraded to stays.
      const char* const* upgradedTo = nullptr;
      r = PcdQueryList(session->database, &upgradedTo,
                       "SELECT payloadIDOriginal FROM upgraded_payloads WHERE "
                       "payloadIDUpgraded = '%q'",
                       member);
      // TESK_OK means that at least one row was found; TESK_NOT_FOUND is the result that allows
      // the delete.
      if (r == TESK_OK) continue;
      if (r != TESK_NOT_FOUND) return r;
      r = PcdExec(session->database, kDeletePayload, member);
      if (r != TESK_OK) return r;
    }
  }
  // Comes last because the counts above include this collection's own membership rows.
  return PcdExec(session->database,
                 "DELETE FROM vorn_collection WHERE collectionID = '%q'",
                 collectionID);
}

TeskResult TeskGetPayloadsInCollection(TeskSession* session,
                                       int32_t installState,
                                       const char* collectionID,
                                       const char* const** payloads) {
  if (session == nullptr || collectionID == nullptr || payloads == nullptr) {
    return TESK_INVALID_ARGUMENT;
  }
  // Any state: in no defined order.
  return QueryMembershipList(
      session, installState, collectionID, payloads,
      "SELECT payloadID FROM vorn_collection_payload WHERE collectionID = "
      "'%q' AND installState = %d ORDER BY tsInstalled",
      "SELECT payloadID FROM vorn_collection_payload WHERE collectionID = "
      "'%q'");
}

TeskResult TeskGetPayloadInstallState(TeskSession* session,
                                      const char* collectionID,
                                      const char* payloadID,
                                      int32_t* installState) {
  if (session == nullptr || collectionID == nullptr || payloadID == nullptr ||
      installState == nullptr) {
    return TESK_INVALID_ARGUMENT;
  }
  // One row at most: (collectionID, payloadID) is the membership's key. The
  // state is judged by SQLite, as the list queries' "installState = n" judge
  // it: anything but an integer from 0 to 3 (a text, a real, which this
  // library never writes) reads as -1 and matches no state.
  const char* state = nullptr;
  TeskResult r = PcdQueryValue(
      session->database, &state,
      "SELECT CASE WHEN typeof(installState) = 'integer' AND installState "
      "BETWEEN 0 AND 3 THEN installState ELSE -1 END FROM "
      "vorn_collection_payload WHERE collectionID = '%q' AND payloadID = '%q'",
      collectionID, payloadID);
  // Written only on success: without a membership the caller's variable keeps its old value. A
  // stored 1 arrives as the text "1" and reads as 1, while a stored text gives "-1" and reads as
  // -1.
  if (r == TESK_OK) *installState = PcdReadInt(state);
  return r;
}

// The result code is the answer: TESK_OK when there is a member in whatever state, TESK_NOT_FOUND
// when there is none, which includes an unknown collection.
TeskResult TeskCollectionHasPayloads(TeskSession* session,
                                     const char* collectionID) {
  if (session == nullptr || collectionID == nullptr) {
    return TESK_INVALID_ARGUMENT;
  }
  // Needed only because PcdQueryValue refuses a null destination; the value is not used.
  const char* found = nullptr;
  return PcdQueryValue(session->database, &found,
                       "SELECT 1 FROM vorn_collection_payload WHERE "
                       "collectionID = '%q' LIMIT 1",
                       collectionID);
}

TeskResult TeskGetCollectionsForPayload(TeskSession* session,
                                        int32_t installState,
                                        const char* payloadID,
                                        const char* const** collections) {
  if (session == nullptr || payloadID == nullptr || collections == nullptr) {
    return TESK_INVALID_ARGUMENT;
  }
  // Any state: oldest first as well.
  return QueryMembershipList(
      session, installState, payloadID, collections,
      "SELECT collectionID FROM vorn_collection_payload WHERE payloadID = "
      "'%q' AND installState = %d ORDER BY tsInstalled",
      "SELECT collectionID FROM vorn_collection_payload WHERE payloadID = "
      "'%q' ORDER BY tsInstalled");
}

// Each row adds two entries to one flat list, so two rows give four strings and the terminating
// null. Readers must step by two.
TeskResult TeskGetUpgradedPayloads(TeskSession* session,
                                   const char* const** pairs) {
  if (session == nullptr || pairs == nullptr) return TESK_INVALID_ARGUMENT;
  return PcdQueryList(
      session->database, pairs,
      "SELECT payloadIDOriginal,payloadIDUpgraded FROM upgraded_payloads");
}

namespace {

// Owns the result table of sqlite3_get_table.
struct ResultTable {
  // Starts as null, which sqlite3_free_table accepts, so a table that was never filled can be
  // destroyed as well.
  char** cells = nullptr;
  int rows = 0;
  int columns = 0;
  ResultTable() = default;
  // A copy would free the same cells twice.
  ResultTable(const ResultTable&) = delete;
  ResultTable& operator=(const ResultTable&) = delete;
  ~ResultTable() { sqlite3_free_table(cells); }
};

// Reads the collection's row into table: TESK_NOT_FOUND without one,
// TESK_DB_ERROR for a row that is not the four columns asked for.
TeskResult ReadCollectionRow(PcdDatabase* database, const char* collectionID,
                             ResultTable& table) {
  char* query = sqlite3_mprintf(
      "SELECT collectionID, collectionPayloadID, tsInstalled, tsModified FROM "
      "vorn_collection WHERE collectionID = '%q'",
      collectionID);
  if (query == nullptr) return TESK_NO_MEMORY;
  int rc = sqlite3_get_table(database->connection(), query, &table.cells,
                             &table.rows, &table.columns, nullptr);
  // Freed before the result is judged, so that none of the returns below leaks it.
  sqlite3_free(query);
  if (rc != SQLITE_OK) return TeskResultFromSqlite(rc);
  // Must come before the column check: sqlite3_get_table learns the column count from the first
  // row, so an empty result also has 0 columns and would otherwise read as TESK_DB_ERROR.
  if (table.rows == 0) return TESK_NOT_FOUND;
  if (table.columns != 4) return TESK_DB_ERROR;
  return TESK_OK;
}

}  // namespace

// Uses sqlite3_get_table directly instead of the Pcd query helpers, so it repeats their checks on
// the connection and the transaction itself.
TeskResult TeskGetCollectionInfo(TeskSession* session, const char* collectionID,
                                 TeskCollectionInfo* info) {
  if (session == nullptr || collectionID == nullptr || info == nullptr) {
    return TESK_INVALID_ARGUMENT;
  }
  PcdDatabase* database = session->database;
  if (database == nullptr) return TESK_NO_CONNECTION;
  // The same answer that Prepare gives for a SELECT on a database that is not open.
  if (database->openStatus() != TESK_OK) return TESK_NOT_FOUND;
  // The query below does not pass through Prepare, which refuses statements
  // once the step's transaction is lost.
  TeskResult standing = database->CheckTransaction();
  if (standing != TESK_OK) return standing;

  ResultTable table;
  TeskResult r = ReadCollectionRow(database, collectionID, table);
  if (r != TESK_OK) return r;

  // The first row follows the four column names.
  const char* const* row = table.cells + table.columns;
  // The cells are freed with table on return, so the strings handed out must be arena copies. With
  // four columns, cells 0 to 3 hold the names and row[0] is cell 4. A NULL column becomes an empty
  // string.
  char* idCopy = database->CopyString(row[0] != nullptr ? row[0] : "");
  char* payloadCopy =
      idCopy != nullptr
          ? database->CopyString(row[1] != nullptr ? row[1] : "")
          : nullptr;
  // Covers both copies, since the second is null whenever the first failed. The fields are filled
  // only after this point, so a failure leaves info unchanged.
  if (payloadCopy == nullptr) return TESK_NO_MEMORY;
  info->collectionID = idCopy;
  info->collectionPayloadID = payloadCopy;
  info->tsInstalled = ReadTime(row[2]);
  info->tsModified = ReadTime(row[3]);
  return TESK_OK;
}
