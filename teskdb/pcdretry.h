// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The retry after a schema change, shared by opening and the statement
// runner. Internal to the installer database library.
#pragma once

#include "teskdb/teskdb.h"

// How often an attempt runs again after meeting a schema that another
// connection changed. The schema changes only when a file is created or
// upgraded, at most once per version.
constexpr int kPcdSchemaRetries = 4;

// The retry policy for a schema that another connection changed while this
// one worked (another installer creating or upgrading the file): the attempt
// runs again, up to kPcdSchemaRetries more times, while changed(result) says
// that it met such a change. SQLite reads the schema again for the next
// attempt.
template <typename Attempt, typename Changed>
TeskResult PcdRetryAfterSchemaChange(Attempt attempt, Changed changed) {
  TeskResult r = attempt();
  for (int retry = 0; retry < kPcdSchemaRetries && changed(r); ++retry) {
    r = attempt();
  }
  return r;
}
