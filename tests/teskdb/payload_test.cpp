// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The payload and collection operations: the rows that they write, the
// conflict checks and upgrade bookkeeping, removal, and the queries.
#include <sqlite3.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "tests/teskdb/testdb.h"

namespace {

// A null-terminated list of identifiers.
class IdList {
 public:
  // Stores the pointers and not the texts, so the strings must outlive the object; the literals
  // used here do. The constructor is not explicit, which lets a call pass {"x"} straight to a
  // const IdList& parameter. Empty braces reach it too and give an array holding just the
  // terminator, so get() is a valid empty list and not null.
  IdList(std::initializer_list<const char*> ids) : items(ids) {
    items.push_back(nullptr);
  }
  // The pointer is good while this object lives. A temporary lasts until the end of the full
  // expression, so IdList{"x"}.get() may stand inside a call's arguments but must not be kept in a
  // variable for later.
  const char* const* get() const { return items.data(); }

 private:
  std::vector<const char*> items;
};

// Writes go through the fixture's session, while the row checks read the file from outside it. A
// check therefore sees what was committed, and a test has to commit, directly or through
// Committed, before it compares rows.
class PayloadTest : public SessionTest {
 protected:
  // Uses the same four texts at each call, so adding a payload again changes no text and merely
  // adds constraints. A new membership starts at state 0; a test that needs the payload installed
  // must call Install as well.
  TeskResult Add(const char* collection, const char* payload,
                 const IdList& conflicts = {}, const IdList& upgrades = {}) {
    return TeskAddPayloadToCollection(session, collection, payload, "family",
                                      "name", "1.0", "sig", conflicts.get(),
                                      upgrades.get());
  }
  // Hands the result back unchecked, because several tests expect a refusal here. The install step
  // is where conflicts are checked and upgrade rows are written, so the order of Install calls in
  // a test decides which rows appear.
  TeskResult Install(const char* collection, const char* payload) {
    return TeskSetPayloadInstallState(session, collection, payload,
                                      kTeskStateInstalled);
  }
  TeskResult Uninstall(const char* collection, const char* payload) {
    return TeskSetPayloadInstallState(session, collection, payload,
                                      kTeskStateNotInstalled);
  }
  // Commits, then reads through a connection of its own.
  std::vector<std::string> Committed(const std::string& sql) {
    // Another connection cannot see changes that are still uncommitted, hence the commit before
    // the read. EXPECT is used because ASSERT returns without a value, which a function returning
    // a vector cannot do. Once this has run, a test may call Query directly until it writes again.
    EXPECT_TESK_OK(TeskCommit(session));
    return Query(sql);
  }
  // Gives each row as original>upgraded, so ('Z', 'O') reads "Z>O". Sorting by that text keeps the
  // expected lists independent of the order in which the rows were stored.
  std::vector<std::string> UpgradeRows() {
    return Committed(
        "SELECT payloadIDOriginal || '>' || payloadIDUpgraded FROM "
        "upgraded_payloads ORDER BY 1");
  }
  std::vector<std::string> PayloadIDs() {
    return Committed("SELECT payloadID FROM vorn_payload ORDER BY 1");
  }
  // The list that a query hands out, after checking its result; a list is
  // always handed out, the shared empty one when nothing matched.
  std::vector<std::string> Members(int32_t state, const char* collection,
                                   TeskResult expected = TESK_OK) {
    // Starts as null so that the check below proves that the call set it, also when the expected
    // result is TESK_NOT_FOUND.
    const char* const* list = nullptr;
    EXPECT_EQ(expected,
              TeskGetPayloadsInCollection(session, state, collection, &list));
    EXPECT_NE(nullptr, list);
    return Entries(list);
  }
  std::vector<std::string> CollectionsOf(int32_t state, const char* payload,
                                         TeskResult expected = TESK_OK) {
    const char* const* list = nullptr;
    EXPECT_EQ(expected,
              TeskGetCollectionsForPayload(session, state, payload, &list));
    EXPECT_NE(nullptr, list);
    return Entries(list);
  }
  void RawSet(const std::string& sql) {
    // SQLite allows one writer at a time, so the session has to end its own transaction before the
    // second connection can change the file. The commit also keeps the session's earlier changes,
    // which the SQL given here usually builds on.
    ASSERT_TESK_OK(TeskCommit(session));
    ASSERT_EQ(SQLITE_OK, RawExec(Path(), sql)) << sql;
  }
};

}  // namespace

TEST_F(PayloadTest, MissingArgumentsGiveInvalidArgumentAndRunNothing) {
  // The collection and payload exist, so each call below can fail for its one bad argument and not
  // for a missing row. The commit comes before the bytes are read, so later differences could come
  // from those calls alone.
  ASSERT_TESK_OK(TeskAddCollection(session, "c", "cp"));
  ASSERT_TESK_OK(Add("c", "p"));
  ASSERT_TESK_OK(TeskCommit(session));
  const std::string before = ReadFileBytes(Path());

  // These start at values that no successful call would leave: a null list, an empty record and -2
  // for the state. After the loop they show whether a refused call wrote to its output.
  const char* const* list = nullptr;
  TeskCollectionInfo info = {};
  int32_t state = -2;
  TeskSession* s = session;
  // Each entry spoils exactly one argument. The accepted numbers differ by function: setting a
  // state takes 0 or 2 and refuses 1, 3, 4 and -1, while the list queries take 4 for members in
  // any state and refuse 5 and -1. A new entry point needs one entry for each pointer and for each
  // end of a numeric range.
  const std::function<TeskResult()> calls[] = {
      [&] { return TeskAddCollection(nullptr, "c", "cp"); },
      [&] { return TeskAddCollection(s, nullptr, "cp"); },
      [&] { return TeskAddCollection(s, "c", nullptr); },
      [&] {
        return TeskAddPayloadToCollection(nullptr, "c", "p", "f", "n", "v", "s",
                                          nullptr, nullptr);
      },
      [&] {
        return TeskAddPayloadToCollection(s, nullptr, "p", "f", "n", "v", "s",
                                          nullptr, nullptr);
      },
      [&] {
        return TeskAddPayloadToCollection(s, "c", nullptr, "f", "n", "v", "s",
                                          nullptr, nullptr);
      },
      [&] {
        return TeskAddPayloadToCollection(s, "c", "p", nullptr, "n", "v", "s",
                                          nullptr, nullptr);
      },
      [&] {
        return TeskAddPayloadToCollection(s, "c", "p", "f", nullptr, "v", "s",
                                          nullptr, nullptr);
      },
      [&] {
        return TeskAddPayloadToCollection(s, "c", "p", "f", "n", nullptr, "s",
                                          nullptr, nullptr);
      },
      [&] {
        return TeskAddPayloadToCollection(s, "c", "p", "f", "n", "v", nullptr,
                                          nullptr, nullptr);
      },
      [&] { return TeskAddPayloadConstraint(nullptr, "p", 0, "q"); },
      [&] { return TeskAddPayloadConstraint(s, nullptr, 0, "q"); },
      [&] { return TeskAddPayloadConstraint(s, "p", 0, nullptr); },
      [&] { return TeskSetPayloadInstallState(nullptr, "c", "p", 2); },
      [&] { return TeskSetPayloadInstallState(s, nullptr, "p", 2); },
      [&] { return TeskSetPayloadInstallState(s, "c", nullptr, 0); },
      [&] { return TeskSetPayloadInstallState(s, "c", "p", 1); },
      [&] { return TeskSetPayloadInstallState(s, "c", "p", 3); },
      [&] { return TeskSetPayloadInstallState(s, "c", "p", 4); },
      [&] { return TeskSetPayloadInstallState(s, "c", "p", -1); },
      [&] { return TeskRemovePayload(nullptr, "p"); },
      [&] { return TeskRemovePayload(s, nullptr); },
      [&] { return TeskRemoveCollection(nullptr, "c"); },
      [&] { return TeskRemoveCollection(s, nullptr); },
      [&] { return TeskGetPayloadsInCollection(nullptr, 4, "c", &list); },
      [&] { return TeskGetPayloadsInCollection(s, 4, nullptr, &list); },
      [&] { return TeskGetPayloadsInCollection(s, 4, "c", nullptr); },
      [&] { return TeskGetPayloadsInCollection(s, 5, "c", &list); },
      [&] { return TeskGetPayloadsInCollection(s, -1, "c", &list); },
      [&] { return TeskGetCollectionsForPayload(nullptr, 4, "p", &list); },
      [&] { return TeskGetCollectionsForPayload(s, 4, nullptr, &list); },
      [&] { return TeskGetCollectionsForPayload(s, 4, "p", nullptr); },
      [&] { return TeskGetCollectionsForPayload(s, 5, "p", &list); },
      [&] { return TeskGetCollectionsForPayload(s, -1, "p", &list); },
      [&] { return TeskGetUpgradedPayloads(nullptr, &list); },
      [&] { return TeskGetUpgradedPayloads(s, nullptr); },
      [&] { return TeskGetCollectionInfo(nullptr, "c", &info); },
      [&] { return TeskGetCollectionInfo(s, nullptr, &info); },
      [&] { return TeskGetCollectionInfo(s, "c", nullptr); },
      [&] { return TeskGetPayloadInstallState(nullptr, "c", "p", &state); },
      [&] { return TeskGetPayloadInstallState(s, nullptr, "p", &state); },
      [&] { return TeskGetPayloadInstallState(s, "c", nullptr, &state); },
      [&] { return TeskGetPayloadInstallState(s, "c", "p", nullptr); },
      [&] { return TeskCollectionHasPayloads(nullptr, "c"); },
      [&] { return TeskCollectionHasPayloads(s, nullptr); },
  };
  // The session is outside a transaction when the loop starts, so InTransaction() turning true
  // would mean that a call began work before it checked its arguments. The index in the message
  // tells which entry failed.
  for (size_t i = 0; i < sizeof(calls) / sizeof(calls[0]); ++i) {
    EXPECT_EQ(TESK_INVALID_ARGUMENT, calls[i]()) << "call " << i;
    EXPECT_FALSE(InTransaction()) << "call " << i;
  }
  EXPECT_EQ(nullptr, list);
  EXPECT_EQ(nullptr, info.collectionID);
  EXPECT_EQ(-2, state);
  // A commit with nothing pending has to succeed and leave the file byte for byte as it was, which
  // is stricter than comparing rows.
  ASSERT_TESK_OK(TeskCommit(session));
  EXPECT_EQ(before, ReadFileBytes(Path()));
}

TEST_F(PayloadTest, AddCollectionStoresThenRefreshes) {
  // The clock is read on both sides of the call because the stored time cannot be known exactly:
  // it must lie from start to end, both included. A new row gets one time for both columns, so
  // these two are compared for equality.
  const int64_t start = TeskCurrentTime();
  ASSERT_TESK_OK(TeskAddCollection(session, "c", "cp"));
  const int64_t end = TeskCurrentTime();
  ASSERT_TESK_OK(TeskCommit(session));
  TeskCollectionInfo info = {};
  ASSERT_TESK_OK(TeskGetCollectionInfo(session, "c", &info));
  EXPECT_STREQ("c", info.collectionID);
  EXPECT_STREQ("cp", info.collectionPayloadID);
  EXPECT_GE(info.tsInstalled, start);
  EXPECT_LE(info.tsInstalled, end);
  EXPECT_EQ(info.tsInstalled, info.tsModified);

  // Replaces both times with old values. Without this the second call could fall in the same
  // second as the first, and a kept time would look the same as a rewritten one. Afterwards 1000
  // must still be there and 2000 must have given way to the current time.
  RawSet("UPDATE vorn_collection SET tsInstalled = 1000, tsModified = 2000");
  const int64_t again = TeskCurrentTime();
  ASSERT_TESK_OK(TeskAddCollection(session, "c", "other"));
  ASSERT_TESK_OK(TeskGetCollectionInfo(session, "c", &info));
  EXPECT_STREQ("other", info.collectionPayloadID);
  EXPECT_EQ(1000, info.tsInstalled);
  EXPECT_GE(info.tsModified, again);
  EXPECT_EQ(std::vector<std::string>{"1"},
            Committed("SELECT count(*) FROM vorn_collection"));
}

TEST_F(PayloadTest, AddPayloadStoresRowMembershipAndConstraints) {
  ASSERT_TESK_OK(TeskAddCollection(session, "c", "cp"));
  const int64_t start = TeskCurrentTime();
  // Both lists end up in one table, told apart by the last column: the conflicts x and y are
  // stored with 0 and the upgrade "old" with 1. None of the three exists as a payload, and that is
  // no obstacle to naming them.
  ASSERT_TESK_OK(TeskAddPayloadToCollection(
      session, "c", "p", "Family", "Name", "2.5", "Sig", IdList{"x", "y"}.get(),
      IdList{"old"}.get()));
  EXPECT_EQ(std::vector<std::string>{"p|Family|Name|2.5|Sig"},
            Committed("SELECT * FROM vorn_payload"));
  // The comparison is made inside the SQL, which gives 1 when it holds, so the expected row
  // "c|p|0|1" stays fixed although the time itself varies. Committed has just run, so a plain
  // Query sees everything.
  const std::vector<std::string> membership =
      Query("SELECT collectionID, payloadID, installState, tsInstalled >= " +
            std::to_string(start) + " FROM vorn_collection_payload");
  EXPECT_EQ(std::vector<std::string>{"c|p|0|1"}, membership);
  EXPECT_EQ((std::vector<std::string>{"p|old|1", "p|x|0", "p|y|0"}),
            Query("SELECT * FROM vorn_payload_constraint ORDER BY 2"));

  // Null lists are empty lists; a repeated constraint is stored once.
  ASSERT_TESK_OK(TeskAddPayloadToCollection(session, "c", "q", "f", "n", "v",
                                            "s", nullptr, nullptr));
  // Adding again merges constraints and does not replace them. x is there already, y and old stay
  // although the new lists leave them out, and q brought none, so the count remains 3.
  ASSERT_TESK_OK(Add("c", "p", {"x"}, {}));
  EXPECT_EQ(std::vector<std::string>{"3"},
            Committed("SELECT count(*) FROM vorn_payload_constraint"));

  // The constraint type is written as given; the declaring payload must exist.
  EXPECT_TESK_OK(TeskAddPayloadConstraint(session, "q", 7, "z"));
  // The refusal is about the declaring payload "none"; the payload it names, q, does exist. The
  // reverse was accepted just above, where q names the unknown z. That earlier row must survive
  // the refused call, as the next check shows.
  EXPECT_EQ(TESK_CONSTRAINT, TeskAddPayloadConstraint(session, "none", 0, "q"));
  EXPECT_EQ(std::vector<std::string>{"q|z|7"},
            Committed("SELECT * FROM vorn_payload_constraint WHERE payloadID "
                      "= 'q'"));
}

TEST_F(PayloadTest, AddPayloadAgainKeepsMembershipReplacesTexts) {
  ASSERT_TESK_OK(TeskAddCollection(session, "c", "cp"));
  ASSERT_TESK_OK(Add("c", "p"));
  ASSERT_TESK_OK(Install("c", "p"));
  // A time of 7 is one that the clock would not give. Finding "c|p|2|7" afterwards proves that
  // adding the payload again left both the state and the time of the membership alone while its
  // four texts changed.
  RawSet("UPDATE vorn_collection_payload SET tsInstalled = 7");
  ASSERT_TESK_OK(TeskAddPayloadToCollection(session, "c", "p", "F2", "N2", "V2",
                                            "S2", nullptr, nullptr));
  EXPECT_EQ(std::vector<std::string>{"p|F2|N2|V2|S2"},
            Committed("SELECT * FROM vorn_payload"));
  EXPECT_EQ(std::vector<std::string>{"c|p|2|7"},
            Query("SELECT * FROM vorn_collection_payload"));
}

TEST_F(PayloadTest, AddPayloadToMissingCollectionStoresPayloadOnly) {
  // A missing collection is not an error here: the payload and its constraint are stored and the
  // membership is left out. Setting a state for a missing collection is refused instead, so a
  // caller that relies on this result alone does not learn that the collection is absent.
  EXPECT_TESK_OK(Add("none", "p", {"x"}, {}));
  EXPECT_EQ(std::vector<std::string>{"p"}, PayloadIDs());
  EXPECT_EQ(std::vector<std::string>{"0"},
            Query("SELECT count(*) FROM vorn_collection_payload"));
  EXPECT_EQ(std::vector<std::string>{"p|x|0"},
            Query("SELECT * FROM vorn_payload_constraint"));
}

TEST_F(PayloadTest, SetStateWritesMembershipWithCurrentTime) {
  ASSERT_TESK_OK(TeskAddCollection(session, "c", "cp"));
  ASSERT_TESK_OK(Add("c", "p"));
  RawSet("UPDATE vorn_collection_payload SET tsInstalled = 5");
  // A piece of SQL, not a value: it gives 1 when the stored time is no older than this moment. It
  // is taken before both state changes, so the same bound serves for each.
  const std::string recent =
      "tsInstalled >= " + std::to_string(TeskCurrentTime());

  ASSERT_TESK_OK(Install("c", "p"));
  EXPECT_EQ(std::vector<std::string>{"2|1"},
            Committed("SELECT installState, " + recent +
                      " FROM vorn_collection_payload"));
  // Puts the old time back, so that the check after Uninstall tests the time written by that call
  // and not the one left by Install.
  RawSet("UPDATE vorn_collection_payload SET tsInstalled = 5");
  ASSERT_TESK_OK(Uninstall("c", "p"));
  EXPECT_EQ(std::vector<std::string>{"0|1"},
            Committed("SELECT installState, " + recent +
                      " FROM vorn_collection_payload"));

  // The membership trigger refuses an unknown collection or payload.
  EXPECT_EQ(TESK_CONSTRAINT, Install("none", "p"));
  EXPECT_EQ(TESK_CONSTRAINT, Uninstall("c", "none"));
}

TEST_F(PayloadTest, InstalledConflictRefusesInBothDirections) {
  struct Case {
    const char* name;
    bool declaredByOther;
  };
  // Both rounds run in one test and so share one database. In the first, x names p and the check
  // has to find payloads that declare a conflict with p; in the second, p names x and the check
  // has to read p's own list.
  for (const Case& c : {Case{"declared by the installed payload", true},
                        Case{"declared by the payload", false}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TESK_OK(TeskAddCollection(session, "c", "cp"));
    ASSERT_TESK_OK(TeskAddCollection(session, "d", "dp"));
    // x is installed before p is added, so the conflict first matters when p's state is set. Both
    // branches spell out IdList because bare braces cannot be operands of the conditional
    // operator.
    ASSERT_TESK_OK(Add("d", "x", c.declaredByOther ? IdList{"p"} : IdList{}));
    ASSERT_TESK_OK(Install("d", "x"));
    ASSERT_TESK_OK(Add("c", "p", c.declaredByOther ? IdList{} : IdList{"x"}));
    ASSERT_TESK_OK(TeskCommit(session));
    const std::string before = ReadFileBytes(Path());

    EXPECT_EQ(TESK_CONFLICT, Install("c", "p"));
    // The refusal must not leave a transaction open. The commit that follows would otherwise make
    // a half-done step permanent, and the byte comparison would show it.
    EXPECT_FALSE(InTransaction());
    ASSERT_TESK_OK(TeskCommit(session));
    EXPECT_EQ(before, ReadFileBytes(Path()));

    // Once the other payload is no longer installed, the state is set.
    ASSERT_TESK_OK(Uninstall("d", "x"));
    EXPECT_TESK_OK(Install("c", "p"));
    // Both rounds need the same empty start. An installed member blocks the removal of its
    // collection, so p goes back to 0 first. A declaration left over from the first round would
    // refuse p in the second whatever p itself declared.
    ASSERT_TESK_OK(Uninstall("c", "p"));
    ASSERT_TESK_OK(TeskRemoveCollection(session, "c"));
    ASSERT_TESK_OK(TeskRemoveCollection(session, "d"));
    ASSERT_EQ(std::vector<std::string>{}, PayloadIDs());
  }
}

TEST_F(PayloadTest, ConflictNotInstalledDoesNotBlockButScanGoesOn) {
  ASSERT_TESK_OK(TeskAddCollection(session, "c", "cp"));
  // "a-idle" is a member at state 0 and "b-absent" no payload at all; both
  // come before the installed "c-busy" in the lists that the check reads.
  ASSERT_TESK_OK(Add("c", "a-idle", {"p"}));
  // Covers both directions at once: a-idle declares p, and p declares a-idle and b-absent. None of
  // these is installed, so the install must pass.
  ASSERT_TESK_OK(Add("c", "p", {"a-idle", "b-absent"}));
  EXPECT_TESK_OK(Install("c", "p"));
  ASSERT_TESK_OK(Uninstall("c", "p"));

  // Installed in one collection, at 0 in another: it counts as installed.
  ASSERT_TESK_OK(TeskAddCollection(session, "d", "dp"));
  ASSERT_TESK_OK(Add("c", "c-busy"));
  ASSERT_TESK_OK(Add("d", "c-busy"));
  ASSERT_TESK_OK(Install("d", "c-busy"));
  // p now has three conflicts, since the earlier two are kept. The check must not stop at a-idle
  // or b-absent, which do not block, but go on to c-busy, whose state is 0 in c and 2 in d.
  ASSERT_TESK_OK(Add("c", "p", {"c-busy"}));
  EXPECT_EQ(TESK_CONFLICT, Install("c", "p"));
  ASSERT_TESK_OK(Uninstall("d", "c-busy"));
  ASSERT_TESK_OK(Add("c", "q"));
  // The same trap in the other direction: two payloads declare a conflict with q, the idle one and
  // the one about to be installed. Stopping after a-idle would let q through.
  ASSERT_TESK_OK(TeskAddPayloadConstraint(session, "a-idle", 0, "q"));
  ASSERT_TESK_OK(TeskAddPayloadConstraint(session, "c-busy", 0, "q"));
  ASSERT_TESK_OK(Install("d", "c-busy"));
  EXPECT_EQ(TESK_CONFLICT, Install("c", "q"));

  // Setting state 0 runs no check.
  EXPECT_TESK_OK(Uninstall("c", "p"));
}

TEST_F(PayloadTest, UpgradeInstalledBeforeOriginalRecordsOriginal) {
  ASSERT_TESK_OK(TeskAddCollection(session, "c", "cp"));
  ASSERT_TESK_OK(Add("c", "new", {}, {"old"}));
  ASSERT_TESK_OK(Install("c", "new"));
  // No row yet: "new" is installed and declares the upgrade, but "old" is not a payload so far.
  // The relation is recorded once both are installed, whichever came first.
  EXPECT_EQ(std::vector<std::string>{}, UpgradeRows());

  ASSERT_TESK_OK(Add("c", "old"));
  ASSERT_TESK_OK(Install("c", "old"));
  EXPECT_EQ(std::vector<std::string>{"old>new"}, UpgradeRows());

  // An upgrade that is only a member at state 0 is not recorded.
  ASSERT_TESK_OK(Add("c", "idle", {}, {"older"}));
  ASSERT_TESK_OK(Add("c", "older"));
  ASSERT_TESK_OK(Install("c", "older"));
  EXPECT_EQ(std::vector<std::string>{"old>new"}, UpgradeRows());
}

TEST_F(PayloadTest, UpgradeInstalledAfterOriginalMovesRowsAndDropsData) {
  ASSERT_TESK_OK(TeskAddCollection(session, "c", "cp"));
  ASSERT_TESK_OK(Add("c", "Z"));
  ASSERT_TESK_OK(Install("c", "Z"));
  // Builds a chain in which O upgrades Z and P upgrades O, with only Z installed so far. P does
  // not declare Z, so any link between the two has to come from moving O's row.
  ASSERT_TESK_OK(Add("c", "O", {}, {"Z"}));
  ASSERT_TESK_OK(Add("c", "P", {}, {"O"}));
  RawSet(
      "INSERT INTO payload_data VALUES ('Z', 'dm', 'k', 'z');"
      "INSERT INTO payload_data VALUES ('O', 'dm', 'k', 'o');"
      "INSERT INTO payload_data VALUES ('P', 'dm', 'k', 'p');");

  // Installing O over the installed Z records "Z>O" and deletes Z's data. P's data stays because P
  // has not been replaced, and neither has O.
  ASSERT_TESK_OK(Install("c", "O"));
  EXPECT_EQ(std::vector<std::string>{"Z>O"}, UpgradeRows());
  EXPECT_EQ((std::vector<std::string>{"O", "P"}),
            Query("SELECT payloadID FROM payload_data ORDER BY 1"));

  // Z, upgraded to O before, now counts as upgraded to P.
  ASSERT_TESK_OK(Install("c", "P"));
  EXPECT_EQ((std::vector<std::string>{"O>P", "Z>P"}), UpgradeRows());
  EXPECT_EQ(std::vector<std::string>{"P"},
            Query("SELECT payloadID FROM payload_data"));

  // Setting state 0 changes no upgrade row.
  ASSERT_TESK_OK(Uninstall("c", "P"));
  EXPECT_EQ((std::vector<std::string>{"O>P", "Z>P"}), UpgradeRows());
}

TEST_F(PayloadTest, UpgradeOfOriginalNotInstalledOnlyMovesRows) {
  ASSERT_TESK_OK(TeskAddCollection(session, "c", "cp"));
  ASSERT_TESK_OK(Add("c", "O"));
  ASSERT_TESK_OK(Add("c", "P", {}, {"O"}));
  // Y is no payload at all; its row exists so that there is something to move. O is a member at
  // state 0, so installing P turns "Y>O" into "Y>P" but adds no "O>P" and leaves O's data in
  // place.
  RawSet(
      "INSERT INTO upgraded_payloads VALUES ('Y', 'O');"
      "INSERT INTO payload_data VALUES ('O', 'dm', 'k', 'o');");
  ASSERT_TESK_OK(Install("c", "P"));
  EXPECT_EQ(std::vector<std::string>{"Y>P"}, UpgradeRows());
  EXPECT_EQ(std::vector<std::string>{"O"},
            Query("SELECT payloadID FROM payload_data"));
}

TEST_F(PayloadTest, RemovePayloadRefusedWhileInstalled) {
  ASSERT_TESK_OK(TeskAddCollection(session, "c", "cp"));
  ASSERT_TESK_OK(TeskAddCollection(session, "d", "dp"));
  ASSERT_TESK_OK(Add("c", "p", {"x"}));
  ASSERT_TESK_OK(Add("d", "p"));
  // p is now at 2 in d and at 0 in c. One installed membership anywhere is enough to refuse the
  // removal.
  ASSERT_TESK_OK(Install("d", "p"));
  ASSERT_TESK_OK(TeskCommit(session));
  const std::vector<std::string> before = DatabaseDigest(Path());

  EXPECT_EQ(TESK_CONSTRAINT, TeskRemovePayload(session, "p"));
  // Commits on purpose after the refusal: if the removal had already deleted the constraint or the
  // idle membership in c, this would make it permanent and the digests would differ.
  ASSERT_TESK_OK(TeskCommit(session));
  EXPECT_EQ(before, DatabaseDigest(Path()));

  ASSERT_TESK_OK(Uninstall("d", "p"));
  EXPECT_TESK_OK(TeskRemovePayload(session, "p"));
  EXPECT_EQ(std::vector<std::string>{}, PayloadIDs());
  EXPECT_EQ((std::vector<std::string>{"0|0"}),
            Query("SELECT (SELECT count(*) FROM vorn_collection_payload), "
                  "(SELECT count(*) FROM vorn_payload_constraint)"));
  EXPECT_TESK_OK(TeskRemovePayload(session, "no such payload"));
}

TEST_F(PayloadTest, RemovePayloadRemovesPayloadsUpgradedToIt) {
  ASSERT_TESK_OK(TeskAddCollection(session, "c", "cp"));
  ASSERT_TESK_OK(Add("c", "Z"));
  ASSERT_TESK_OK(Add("c", "O", {}, {"Z"}));
  ASSERT_TESK_OK(Add("c", "P", {}, {"O"}));
  ASSERT_TESK_OK(Add("c", "other"));
  // The order matters. Each payload is installed after the one it upgrades, so Z gives "Z>O", and
  // P then adds "O>P" and moves the first row to "Z>P". The payload "other" takes no part and
  // serves as the control.
  for (const char* id : {"Z", "O", "P", "other"}) {
    ASSERT_TESK_OK(Install("c", id));
  }
  ASSERT_EQ((std::vector<std::string>{"O>P", "Z>P"}), UpgradeRows());
  // Setting the states to 0 keeps the upgrade rows, and those rows are how the removal of P finds
  // O and Z. An installed P could not be removed at all.
  for (const char* id : {"Z", "O", "P", "other"}) {
    ASSERT_TESK_OK(Uninstall("c", id));
  }

  EXPECT_TESK_OK(TeskRemovePayload(session, "P"));
  EXPECT_EQ(std::vector<std::string>{"other"}, PayloadIDs());
  EXPECT_EQ(std::vector<std::string>{}, UpgradeRows());
  EXPECT_EQ(std::vector<std::string>{"c|other|0"},
            Query("SELECT collectionID, payloadID, installState FROM "
                  "vorn_collection_payload"));
}

TEST_F(PayloadTest, RemoveCollectionKeepsSharedMembersAndUpgradeTargets) {
  ASSERT_TESK_OK(TeskAddCollection(session, "c", "cp"));
  ASSERT_TESK_OK(TeskAddCollection(session, "d", "dp"));
  // Three kinds of member are set up: "alone" belongs to c, "shared" to both collections, and
  // "target" will be in c but is what u, a member of d, was upgraded to. They differ in whether
  // they outlive c.
  ASSERT_TESK_OK(Add("c", "alone"));
  ASSERT_TESK_OK(Add("c", "shared"));
  ASSERT_TESK_OK(Add("d", "shared"));
  ASSERT_TESK_OK(Add("d", "u"));
  ASSERT_TESK_OK(Install("d", "u"));
  ASSERT_TESK_OK(Add("c", "target", {}, {"u"}));
  ASSERT_TESK_OK(Install("c", "target"));
  ASSERT_EQ(std::vector<std::string>{"u>target"}, UpgradeRows());

  // A member at state 2 blocks the removal.
  EXPECT_EQ(TESK_CONSTRAINT, TeskRemoveCollection(session, "c"));
  // Drops whatever the refused removal left pending. The setup is not lost, because UpgradeRows
  // committed it just before.
  ASSERT_TESK_OK(TeskRollback(session));
  EXPECT_EQ((std::vector<std::string>{"c", "d"}),
            Query("SELECT collectionID FROM vorn_collection ORDER BY 1"));

  ASSERT_TESK_OK(Uninstall("c", "target"));
  EXPECT_TESK_OK(TeskRemoveCollection(session, "c"));
  // "alone" goes with its collection. "shared" stays because d still has it, and "target" stays
  // although it is now in no collection, because the row "u>target" still names it.
  EXPECT_EQ((std::vector<std::string>{"shared", "target", "u"}), PayloadIDs());
  EXPECT_EQ(std::vector<std::string>{"d"},
            Query("SELECT collectionID FROM vorn_collection"));
  EXPECT_EQ((std::vector<std::string>{"d|shared|0", "d|u|2"}),
            Query("SELECT collectionID, payloadID, installState FROM "
                  "vorn_collection_payload ORDER BY 2"));
  EXPECT_EQ(std::vector<std::string>{"u>target"}, UpgradeRows());
}

TEST_F(PayloadTest, RemoveCollectionWithoutMembers) {
  ASSERT_TESK_OK(TeskAddCollection(session, "c", "cp"));
  ASSERT_TESK_OK(TeskAddCollection(session, "d", "dp"));
  ASSERT_TESK_OK(Add("d", "p"));
  // Gives the collection a data row of its own, to show that the removal clears it even when there
  // are no members to work through.
  RawSet("INSERT INTO collection_data VALUES ('c', 'dm', 'k', 'v')");
  EXPECT_TESK_OK(TeskRemoveCollection(session, "c"));
  EXPECT_EQ(std::vector<std::string>{"d"},
            Committed("SELECT collectionID FROM vorn_collection"));
  EXPECT_EQ(std::vector<std::string>{"0"},
            Query("SELECT count(*) FROM collection_data"));
  EXPECT_EQ(std::vector<std::string>{"p"}, PayloadIDs());
  EXPECT_TESK_OK(TeskRemoveCollection(session, "no such collection"));
}

TEST_F(PayloadTest, ListsRunFromOldestToNewest) {
  for (const char* id : {"c1", "c2", "c3"}) {
    ASSERT_TESK_OK(TeskAddCollection(session, id, "cp"));
  }
  for (const char* id : {"m1", "m2", "m3"}) ASSERT_TESK_OK(Add("c1", id));
  ASSERT_TESK_OK(Add("c2", "m1"));
  ASSERT_TESK_OK(Add("c3", "m1"));
  // The times contradict the order of adding. In c1, m2 has 100, m3 has 200 and m1 has 300, so the
  // installed ones come out as m3, m1. For m1 the collections have 50, 150 and 300, which gives
  // c2, c3, c1. A query that returned rows as inserted would fail.
  RawSet(
      "UPDATE vorn_collection_payload SET tsInstalled = 300 WHERE payloadID "
      "= 'm1' AND collectionID = 'c1';"
      "UPDATE vorn_collection_payload SET tsInstalled = 100 WHERE payloadID "
      "= 'm2';"
      "UPDATE vorn_collection_payload SET tsInstalled = 200 WHERE payloadID "
      "= 'm3';"
      "UPDATE vorn_collection_payload SET tsInstalled = 50 WHERE "
      "collectionID = 'c2';"
      "UPDATE vorn_collection_payload SET tsInstalled = 150 WHERE "
      "collectionID = 'c3';"
      "UPDATE vorn_collection_payload SET installState = 2 WHERE payloadID "
      "IN ('m1', 'm3') AND collectionID = 'c1';");

  EXPECT_EQ(std::vector<std::string>{"m2"}, Members(0, "c1"));
  EXPECT_EQ((std::vector<std::string>{"m3", "m1"}), Members(2, "c1"));
  // Sorted first, so for a collection's members in any state this checks which are listed but
  // promises nothing about their order.
  EXPECT_EQ((std::vector<std::string>{"m1", "m2", "m3"}),
            Sorted(Members(4, "c1")));
  EXPECT_EQ((std::vector<std::string>{"c2", "c3", "c1"}),
            CollectionsOf(4, "m1"));
  EXPECT_EQ((std::vector<std::string>{"c2", "c3"}), CollectionsOf(0, "m1"));
  EXPECT_EQ(std::vector<std::string>{"c1"}, CollectionsOf(2, "m3"));

  // Nothing matching: 8 and the shared empty list.
  EXPECT_EQ(std::vector<std::string>{}, Members(1, "c1", TESK_NOT_FOUND));
  EXPECT_EQ(std::vector<std::string>{}, Members(3, "c1", TESK_NOT_FOUND));
  EXPECT_EQ(std::vector<std::string>{}, Members(4, "none", TESK_NOT_FOUND));
  EXPECT_EQ(std::vector<std::string>{}, CollectionsOf(2, "m2", TESK_NOT_FOUND));
  EXPECT_EQ(std::vector<std::string>{},
            CollectionsOf(4, "none", TESK_NOT_FOUND));
  const char* const* list = nullptr;
  EXPECT_EQ(TESK_NOT_FOUND, TeskGetUpgradedPayloads(session, &list));
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(nullptr, list[0]);
}

// One membership's state by its key, exactly as the list queries' filters
// see it: case matters, and a stored value that is no state matches none.
TEST_F(PayloadTest, InstallStateOfOneMembership) {
  // p is in both collections with different states, 2 in c and 0 in d, so a lookup by payload
  // alone would give a wrong answer for one of them.
  ASSERT_TESK_OK(TeskAddCollection(session, "c", "cp"));
  ASSERT_TESK_OK(TeskAddCollection(session, "d", "dp"));
  ASSERT_TESK_OK(Add("c", "p"));
  ASSERT_TESK_OK(Add("d", "p"));
  ASSERT_TESK_OK(Install("c", "p"));
  ASSERT_TESK_OK(Add("c", "q"));

  struct Case {
    const char* collection;
    const char* payload;
    TeskResult expected;
    int32_t state;  // -2: left alone
  };
  // The last row is text that would match a membership if it were pasted into the SQL unquoted; as
  // a plain value it matches nothing. Wherever nothing matches, the output must keep its -2.
  const Case cases[] = {
      {"c", "p", TESK_OK, 2},
      {"d", "p", TESK_OK, 0},
      {"c", "q", TESK_OK, 0},
      {"c", "P", TESK_NOT_FOUND, -2},
      {"d", "q", TESK_NOT_FOUND, -2},
      {"none", "p", TESK_NOT_FOUND, -2},
      {"c", "p' OR '1'='1", TESK_NOT_FOUND, -2},
  };
  for (const Case& c : cases) {
    int32_t state = -2;
    EXPECT_EQ(c.expected, TeskGetPayloadInstallState(session, c.collection,
                                                     c.payload, &state))
        << c.collection << "/" << c.payload;
    EXPECT_EQ(c.state, state) << c.collection << "/" << c.payload;
  }

  // Values that another writer may have stored: the same judgement as
  // "installState = 2" in the list queries.
  // SQLite's integer affinity stores '2' and ' 2' as the integer 2.
  const std::pair<const char*, int32_t> values[] = {{"'2'", 2},   {"' 2'", 2},
                                                    {"'2x'", -1}, {"2.5", -1},
                                                    {"7", -1},    {"-1", -1}};
  // Each value is an SQL literal that goes into the UPDATE as written, quotes included. '2x' stays
  // text, 2.5 stays a real number, and 7 and -1 are integers that are no state. The membership
  // exists in all these cases, so the result is TESK_OK and the state reads -1, distinct from the
  // untouched -2.
  for (const auto& value : values) {
    const char* stored = value.first;
    RawSet(std::string("UPDATE vorn_collection_payload SET installState = ") +
           stored + " WHERE collectionID = 'd'");
    int32_t state = -2;
    ASSERT_TESK_OK(TeskGetPayloadInstallState(session, "d", "p", &state))
        << stored;
    const char* const* list = nullptr;
    // p is the one member of d, so success here means that p itself was listed as installed.
    // Comparing the two answers keeps the single lookup and the list filter from drifting apart.
    const bool listed =
        TeskGetPayloadsInCollection(session, 2, "d", &list) == TESK_OK;
    EXPECT_EQ(listed, state == kTeskStateInstalled) << stored;
    EXPECT_EQ(value.second, state) << stored;
  }
}

TEST_F(PayloadTest, CollectionHasPayloadsInAnyState) {
  ASSERT_TESK_OK(TeskAddCollection(session, "c", "cp"));
  EXPECT_EQ(TESK_NOT_FOUND, TeskCollectionHasPayloads(session, "c"));
  EXPECT_EQ(TESK_NOT_FOUND, TeskCollectionHasPayloads(session, "none"));
  ASSERT_TESK_OK(Add("c", "p"));
  EXPECT_TESK_OK(TeskCollectionHasPayloads(session, "c"));
  ASSERT_TESK_OK(Install("c", "p"));
  EXPECT_TESK_OK(TeskCollectionHasPayloads(session, "c"));
  EXPECT_EQ(TESK_NOT_FOUND, TeskCollectionHasPayloads(session, "C"));
  ASSERT_TESK_OK(Uninstall("c", "p"));
  // Empties the collection without removing it, so the answer must go back to TESK_NOT_FOUND, the
  // same as for a collection that does not exist. The state had to be set to 0 first or the
  // removal would be refused.
  ASSERT_TESK_OK(TeskRemovePayload(session, "p"));
  EXPECT_EQ(TESK_NOT_FOUND, TeskCollectionHasPayloads(session, "c"));
}

TEST_F(PayloadTest, UpgradedPayloadsComeInPairs) {
  RawSet(
      "INSERT INTO upgraded_payloads VALUES ('a', 'b');"
      "INSERT INTO upgraded_payloads VALUES ('c', 'd');");
  const char* const* pairs = nullptr;
  ASSERT_TESK_OK(TeskGetUpgradedPayloads(session, &pairs));
  std::vector<std::string> rows;
  // The list is flat: a, b, c, d, then null. The loop moves two entries at a time, so the
  // assertion on the second half matters: with an odd number of entries the next step would jump
  // over the terminator and read past the end.
  for (size_t i = 0; pairs[i] != nullptr; i += 2) {
    ASSERT_NE(nullptr, pairs[i + 1]);
    rows.push_back(std::string(pairs[i]) + ">" + pairs[i + 1]);
  }
  EXPECT_EQ((std::vector<std::string>{"a>b", "c>d"}), Sorted(rows));
}

TEST_F(PayloadTest, CollectionInfoStringsOutliveLaterQueries) {
  ASSERT_TESK_OK(TeskAddCollection(session, "c", "cp"));
  ASSERT_TESK_OK(TeskAddCollection(session, "d", "dp"));
  // A missing time has to come back as 0, while the other column keeps its own value of 12.
  RawSet(
      "UPDATE vorn_collection SET tsInstalled = NULL, tsModified = 12 WHERE "
      "collectionID = 'c'");

  TeskCollectionInfo info = {};
  ASSERT_TESK_OK(TeskGetCollectionInfo(session, "c", &info));
  EXPECT_EQ(0, info.tsInstalled);
  EXPECT_EQ(12, info.tsModified);
  TeskCollectionInfo other = {};
  // Many more queries on the same connection, so that strings held in a reused buffer would be
  // overwritten by now. The list query's result is ignored because c has no members; it is run for
  // its effect on memory.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TESK_OK(TeskGetCollectionInfo(session, "d", &other));
    const char* const* list = nullptr;
    TeskGetPayloadsInCollection(session, 4, "c", &list);
  }
  // Changes the stored text as well. info must still say "cp", the value at the time of the query.
  ASSERT_TESK_OK(TeskAddCollection(session, "c", "changed"));
  EXPECT_STREQ("c", info.collectionID);
  EXPECT_STREQ("cp", info.collectionPayloadID);
  EXPECT_STREQ("dp", other.collectionPayloadID);

  // Filled in beforehand because an empty record could not show whether a failed lookup cleared
  // it.
  TeskCollectionInfo untouched = {"x", "y", 1, 2};
  EXPECT_EQ(TESK_NOT_FOUND, TeskGetCollectionInfo(session, "none", &untouched));
  EXPECT_STREQ("x", untouched.collectionID);
}

TEST_F(PayloadTest, CollectionInfoWithoutOpenConnection) {
  // Two different situations with different results: a session with no database object gives
  // TESK_NO_CONNECTION, while one whose database object exists but has been closed gives
  // TESK_NOT_FOUND. Callers that tell them apart depend on this.
  TeskSession empty = {nullptr};
  TeskCollectionInfo info = {};
  EXPECT_EQ(TESK_NO_CONNECTION, TeskGetCollectionInfo(&empty, "c", &info));
  ASSERT_TESK_OK(session->database->Close());
  EXPECT_EQ(TESK_NOT_FOUND, TeskGetCollectionInfo(session, "c", &info));
}

TEST_F(PayloadTest, QuotesInTextsAreStoredExactly) {
  const char* collection = "c'1";
  const char* collectionPayload = "'); DROP TABLE vorn_collection; --";
  const char* payload = "p''2'";
  const char* conflict = "x' OR '1'='1";
  const char* upgrade = "o'";
  ASSERT_TESK_OK(TeskAddCollection(session, collection, collectionPayload));
  ASSERT_TESK_OK(TeskAddPayloadToCollection(
      session, collection, payload, "f'", "n'); --", "v''", "'s",
      IdList{conflict}.get(), IdList{upgrade}.get()));
  // The upgraded payload must exist and be installed before its successor, or the row in
  // upgraded_payloads would not be written and that table's quoting would go untested.
  ASSERT_TESK_OK(TeskAddPayloadToCollection(session, collection, upgrade, "f",
                                            "n", "v", "s", nullptr, nullptr));
  ASSERT_TESK_OK(Install(collection, upgrade));
  ASSERT_TESK_OK(Install(collection, payload));
  ASSERT_TESK_OK(TeskAddPayloadConstraint(session, payload, 0, "y'"));

  ASSERT_TESK_OK(TeskCommit(session));
  // The times depend on when the test runs, so they are read back and put into the expected rows.
  // In the SQL each quote inside a literal is doubled: o' is written 'o''' and p''2' becomes
  // 'p''''2'''.
  const std::string collectionTimes =
      Query("SELECT tsInstalled || '|' || tsModified FROM vorn_collection")[0];
  const std::string upgradeTime = Query(
      "SELECT tsInstalled FROM vorn_collection_payload WHERE payloadID "
      "= 'o'''")[0];
  const std::string payloadTime = Query(
      "SELECT tsInstalled FROM vorn_collection_payload WHERE payloadID "
      "= 'p''''2'''")[0];
  EXPECT_EQ((std::vector<std::string>{
                "vorn_payload: o'|f|n|v|s",
                "vorn_payload: p''2'|f'|n'); --|v''|'s",
                "vorn_collection: c'1|'); DROP TABLE vorn_collection; --|" +
                    collectionTimes,
                "vorn_collection_payload: c'1|o'|2|" + upgradeTime,
                "vorn_collection_payload: c'1|p''2'|2|" + payloadTime,
                "vorn_payload_constraint: p''2'|o'|1",
                "vorn_payload_constraint: p''2'|x' OR '1'='1|0",
                "vorn_payload_constraint: p''2'|y'|0",
                "upgraded_payloads: o'|p''2'",
            }),
            DatabaseDigest(Path()));

  const char* const* list = nullptr;
  ASSERT_TESK_OK(TeskGetCollectionsForPayload(session, 2, payload, &list));
  EXPECT_EQ(std::vector<std::string>{collection}, Entries(list));
  ASSERT_TESK_OK(TeskGetPayloadsInCollection(session, 2, collection, &list));
  EXPECT_EQ((std::vector<std::string>{upgrade, payload}),
            Sorted(Entries(list)));
  TeskCollectionInfo info = {};
  ASSERT_TESK_OK(TeskGetCollectionInfo(session, collection, &info));
  EXPECT_STREQ(collectionPayload, info.collectionPayloadID);

  ASSERT_TESK_OK(Uninstall(collection, payload));
  ASSERT_TESK_OK(Uninstall(collection, upgrade));
  // Removes o' as well, since it is recorded as upgraded to this payload, and the collection is
  // then empty. The digest must come out empty while all 8 tables remain, which shows that the
  // DROP TABLE text was stored as data and not run.
  ASSERT_TESK_OK(TeskRemovePayload(session, payload));
  ASSERT_TESK_OK(TeskRemoveCollection(session, collection));
  ASSERT_TESK_OK(TeskCommit(session));
  EXPECT_EQ(std::vector<std::string>{}, DatabaseDigest(Path()));
  EXPECT_EQ(std::vector<std::string>{"8"},
            Query("SELECT count(*) FROM sqlite_master WHERE type = 'table'"));
}

namespace {

// The time that TestClock gives TeskCurrentTime.
int64_t testClockValue = 0;
// Reads the variable at each call, so a test moves time by assigning testClockValue and need not
// set the clock again.
int64_t TestClock() { return testClockValue; }

// Sets the library's clock for one test and gives the system's back.
class ClockOverride {
 public:
  ClockOverride() { TeskSetClock(TestClock); }
  // Runs also when a failed ASSERT leaves the test early, so the fixed time cannot leak into later
  // tests. Copying is ruled out because the copy's destruction would give the system clock back
  // too soon.
  ~ClockOverride() { TeskSetClock(nullptr); }
  ClockOverride(const ClockOverride&) = delete;
  ClockOverride& operator=(const ClockOverride&) = delete;
};

}  // namespace

TEST_F(PayloadTest, TimesBefore1970AndAfter2038AreStoredWholeAndInOrder) {
  ClockOverride clock;
  // Written newest first, so that the list's order is the times' own.
  struct Case {
    const char* payload;
    int64_t time;
  };
  const Case cases[] = {
      {"p2100", 4102444800},         // 2100-01-01
      {"p2038-after", 2147483648},   // 2038-01-19 03:14:08, past 32 bits
      {"p2038-before", 2147483647},  // the last second of 32 bits
      {"p1969", -86400},             // 1969-12-31
  };
  // Set before the collection is added, because this becomes its tsInstalled and has to survive
  // the second TeskAddCollection below.
  testClockValue = cases[0].time;
  ASSERT_TESK_OK(TeskAddCollection(session, "c", "cp"));
  for (const Case& c : cases) {
    // Set before both calls, since Install writes the time again. The values fall from 4102444800
    // to -86400, so the order of writing is the exact reverse of the expected lists. 2147483648 is
    // one more than a signed 32-bit integer holds and would turn negative if it were narrowed
    // anywhere on the way.
    testClockValue = c.time;
    ASSERT_TESK_OK(Add("c", c.payload));
    ASSERT_TESK_OK(Install("c", c.payload));
  }
  // One second after the collection's first time, so that the kept tsInstalled and the refreshed
  // tsModified can be told apart: 4102444800 and 4102444801.
  testClockValue = 4102444801;
  ASSERT_TESK_OK(TeskAddCollection(session, "c", "cp2"));

  EXPECT_EQ((std::vector<std::string>{"p1969|-86400", "p2038-before|2147483647",
                                      "p2038-after|2147483648",
                                      "p2100|4102444800"}),
            Committed("SELECT payloadID, tsInstalled FROM "
                      "vorn_collection_payload ORDER BY tsInstalled"));
  EXPECT_EQ(std::vector<std::string>{"4102444800|4102444801"},
            Query("SELECT tsInstalled, tsModified FROM vorn_collection"));
  // The library's own ordering is checked as well as SQLite's above: the negative time has to come
  // first, and the two neighbours around the 32-bit limit must not change places.
  EXPECT_EQ((std::vector<std::string>{"p1969", "p2038-before", "p2038-after",
                                      "p2100"}),
            Members(kTeskStateInstalled, "c"));
  EXPECT_EQ((std::vector<std::string>{"c"}),
            CollectionsOf(kTeskStateInstalled, "p2038-after"));

  TeskCollectionInfo info = {};
  ASSERT_TESK_OK(TeskGetCollectionInfo(session, "c", &info));
  EXPECT_EQ(4102444800, info.tsInstalled);
  EXPECT_EQ(4102444801, info.tsModified);
}
