// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The statement runner: formatting and compiling a statement with the
// implicit transaction, running it through a helper's run, finalizing it,
// and running it again after a schema change.
#include <sqlite3.h>

#include <cstring>

#include "teskdb/pcddatabase.h"
#include "teskdb/pcdretry.h"

namespace {

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// One attempt of PcdRunStatement. schemaChanged tells, for this attempt
// alone, whether its statement met a schema that another connection changed.
TeskResult RunOnce(PcdDatabase* database, PcdStatementRun& run,
                   bool& schemaChanged, const char* format,
                   va_list arguments) {
  schemaChanged = false;
  run.Reset();
  PcdStatement statement;
  TeskResult r = database->Prepare(&statement.handle, format, arguments);
  if (r != TESK_OK) return r;
  r = run.Step(statement.handle);
  TeskResult finalized = statement.Finalize();
  if (finalized != TESK_OK) {
    r = finalized;
    run.Failed();
  }
  schemaChanged = statement.SchemaChanged();
  return r;
}

// Steps a statement to its end.
class ExecRun : public PcdStatementRun {
 public:
  void Reset() override {}
  TeskResult Step(sqlite3_stmt* statement) override {
    int rc;
    do {
      rc = sqlite3_step(statement);
    } while (rc == SQLITE_ROW);
    return rc == SQLITE_DONE ? TESK_OK : TeskResultFromSqlite(rc);
  }
};

}  // namespace

TeskResult PcdDatabase::Prepare(sqlite3_stmt** statement, const char* format,
                                va_list arguments) {
  char* text = sqlite3_vmprintf(format, arguments);
  if (text == nullptr) return TESK_NO_MEMORY;

  if (openStatus_ != TESK_OK) {
    bool isSelect = StartsWith(text, "SELECT");
    sqlite3_free(text);
    return isSelect ? TESK_NOT_FOUND : Fail(PcdFailure::kNotOpen, openStatus_);
  }

  TeskResult standing = CheckTransaction();
  if (standing != TESK_OK) {
    sqlite3_free(text);
    return standing;
  }

  clock_.StartStatement();
  int rc =
      sqlite3_prepare(connection_, text, static_cast<int>(std::strlen(text)),
                      statement, nullptr);
  sqlite3_free(text);
  if (rc != SQLITE_OK) {
    *statement = nullptr;
    return TeskResultFromSqlite(rc);
  }

  // Outside a transaction, a statement that can change the file (as SQLite
  // itself judges it, whatever its spelling) opens the implicit one. BEGIN,
  // COMMIT and ROLLBACK count as read-only, so this never recurses; "BEGIN
  // IMMEDIATE" does not, and BeginStep runs it without Prepare.
  if (*statement != nullptr && sqlite3_get_autocommit(connection_) != 0 &&
      !sqlite3_stmt_readonly(*statement)) {
    TeskResult r = PcdExec(this, "BEGIN");
    if (r == TESK_OK) {
      transactionOpen_ = true;
      if (FileMoved()) {
        Rollback();
        r = Fail(PcdFailure::kFileMoved, TESK_IO_ERROR);
      }
    }
    if (r != TESK_OK) {
      sqlite3_finalize(*statement);
      *statement = nullptr;
      return r;
    }
  }
  return TESK_OK;
}

PcdStatement::~PcdStatement() { sqlite3_finalize(handle); }

TeskResult PcdStatement::Finalize() {
  finalCode = sqlite3_finalize(handle);
  handle = nullptr;
  return TeskResultFromSqlite(finalCode);
}

bool PcdStatement::SchemaChanged() const { return finalCode == SQLITE_SCHEMA; }

TeskResult PcdRunStatement(PcdDatabase* database, PcdStatementRun& run,
                           const char* format, va_list arguments) {
  bool schemaChanged = false;
  return PcdRetryAfterSchemaChange(
      [&] {
        // Each attempt formats the statement anew from its own copy of the
        // arguments: a va_list is used up by one pass.
        va_list copy;
        va_copy(copy, arguments);
        TeskResult r = RunOnce(database, run, schemaChanged, format, copy);
        va_end(copy);
        return r;
      },
      [&](TeskResult) { return schemaChanged; });
}

TeskResult PcdExec(PcdDatabase* database, const char* format, ...) {
  if (database == nullptr || format == nullptr) return TESK_INVALID_ARGUMENT;
  ExecRun run;
  va_list arguments;
  va_start(arguments, format);
  TeskResult r = PcdRunStatement(database, run, format, arguments);
  va_end(arguments);
  return r;
}
