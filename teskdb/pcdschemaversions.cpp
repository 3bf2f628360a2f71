// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The schema versions of a connection: reading the versions that a file
// records, the compatibility rule, and applying the pending versions of the
// schema-version table, each in one transaction.
#include <sqlite3.h>

#include <climits>

#include "teskdb/pcddatabase.h"
#include "teskdb/pcdretry.h"

const char kPcdSchemaVersionKey[] = "schema_version";
const char kPcdCompatibilityVersionKey[] = "schema_compatibility_version";

bool PcdCompatibilityTooNew(int compatibilityVersion,
                            const PcdStatementList* schemaVersions) {
  return compatibilityVersion > PcdTargetSchemaVersion(schemaVersions);
}

int PcdTargetSchemaVersion(const PcdStatementList* schemaVersions) {
  int versions = 0;
  while (schemaVersions != nullptr && schemaVersions[versions] != nullptr) {
    ++versions;
  }
  return versions;
}

TeskResult PcdReadMetaNumber(PcdDatabase* database, const char* key, int* value,
                             bool* isNull) {
  if (value == nullptr || key == nullptr) return TESK_INVALID_ARGUMENT;
  const char* text = nullptr;
  TeskResult r = PcdQueryValue(
      database, &text, "SELECT value FROM pcd_meta WHERE key = '%q'", key);
  if (r != TESK_OK) return r;
  if (isNull != nullptr) *isNull = text == nullptr;
  *value = PcdReadInt(text);
  return TESK_OK;
}

int PcdReadInt(const char* text) {
  if (text == nullptr) return 0;
  // Leading blanks, an optional sign, then decimal digits up to the first
  // other character, as atoi reads them; a value beyond the range of int is
  // clamped to its end instead of overflowing.
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value >= limit) {
      value = limit;
      break;
    }
  }
  return static_cast<int>(negative ? -value : value);
}

TeskResult PcdDatabase::ReadVersions(int& current, int& compatible) {
  int version = 0;
  // Only a file without pcd_meta is a new one (version 0); its read fails
  // with TESK_DB_ERROR ("no such table"). A table that is there when looked
  // up was just made by another opener giving the new file its schema: a
  // schema change, asked again as any other. Any other failed read (a lock
  // held past the timeout, an I/O error, a damaged file) would skip the
  // compatibility check, so the open fails with it.
  bool newFile = false;
  TeskResult r = PcdRetryAfterSchemaChange(
      [&] { return PcdReadMetaNumber(this, kPcdSchemaVersionKey, &version); },
      [&](TeskResult result) {
        if (result != TESK_DB_ERROR) return false;
        TeskResult table = FindMetaTable();
        newFile = table == TESK_NOT_FOUND;
        return table == TESK_OK;
      });
  if (r != TESK_OK && r != TESK_NOT_FOUND && !newFile) {
    return Fail(PcdFailure::kSchemaVersionRead, r);
  }
  // A new file, or one without the row: version 0.
  if (r != TESK_OK) return TESK_OK;
  current = version;
  // Busy, an I/O error, a damaged file: the compatibility is unknown. A file
  // without the row (TESK_NOT_FOUND) is refused at every version, before
  // anything is applied to it: upgraded, it would still lack the row, and
  // every later open would refuse the record just made.
  r = PcdReadMetaNumber(this, kPcdCompatibilityVersionKey, &compatible);
  if (r != TESK_OK) return Fail(PcdFailure::kCompatibilityRead, r);
  return TESK_OK;
}

TeskResult PcdDatabase::Upgrade(int current) {
  const int target = PcdTargetSchemaVersion(schemaVersions_);
  // A version above the target is treated as current (nothing to apply).
  if (current >= target) return TESK_OK;
  const int first = current + 1;
  for (int v = first; v <= target; ++v) {
    bool commitFailed = false;
    TeskResult r = ApplySchemaVersion(v, &commitFailed);
    // Another installer opening the new file at the same time may have
    // applied this version between ours: then the file is where it should
    // be, and the version failed only because it was there already.
    if (r == TESK_OK || SchemaVersionApplied(v)) continue;
    // A version whose BEGIN or statement fails is not applied. The first
    // pending one leaves the file at the version it had, and the connection
    // usable at that version. A COMMIT that failed (a lock held past the
    // timeout) fails the open.
    if (v == first && !commitFailed) break;
    return Fail(PcdFailure::kSchemaUpgrade, r);
  }
  return EndOpeningTransaction();
}

TeskResult PcdDatabase::EndOpeningTransaction() {
  // No session starts inside a transaction left over from opening.
  if (sqlite3_get_autocommit(connection_) != 0) return TESK_OK;
  PcdExec(this, "ROLLBACK");
  return sqlite3_get_autocommit(connection_) != 0
             ? TESK_OK
             : Fail(PcdFailure::kOpeningTransaction, TESK_FAILED);
}

TeskResult PcdDatabase::FindMetaTable() {
  const char* value = nullptr;
  return PcdQueryValue(this, &value,
                       "SELECT name FROM sqlite_master WHERE type = 'table' "
                       "AND name = 'pcd_meta'");
}

bool PcdDatabase::SchemaVersionApplied(int version) {
  // Only committed state counts: inside a transaction the read would see
  // this connection's own uncommitted rows.
  if (connection_ == nullptr || sqlite3_get_autocommit(connection_) == 0) {
    return false;
  }
  int applied = 0;
  return PcdReadMetaNumber(this, kPcdSchemaVersionKey, &applied) == TESK_OK &&
         applied >= version;
}

TeskResult PcdDatabase::ApplySchemaVersion(int version, bool* commitFailed) {
  if (commitFailed != nullptr) *commitFailed = false;
  if (connection_ == nullptr) return Fail(PcdFailure::kNotOpen, TESK_FAILED);
  if (version < 1) return TESK_INVALID_ARGUMENT;
  for (int i = 0; i < version; ++i) {
    if (schemaVersions_[i] == nullptr) return TESK_NO_SCHEMA_VERSION;
  }
  PcdStatementList statements = schemaVersions_[version - 1];

  // Without its BEGIN each statement would commit by itself, and a failure
  // midway would leave a part of the version in the file.
  TeskResult r = PcdExec(this, "BEGIN");
  if (r != TESK_OK) return r;
  for (int i = 0; statements[i] != nullptr; ++i) {
    r = PcdExec(this, statements[i]);
    if (r != TESK_OK) {
      PcdExec(this, "ROLLBACK");
      return r;
    }
  }
  r = RunCommit();
  if (r != TESK_OK) {
    // SQLite keeps the transaction open after a failed COMMIT; the version
    // is undone so that no later statement runs inside it.
    if (commitFailed != nullptr) *commitFailed = true;
    PcdExec(this, "ROLLBACK");
  }
  return r;
}
