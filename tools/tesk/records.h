// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The records that tesk's subcommands read from tesk.db and render: stored
// texts are kept as they are (times as their stored text, empty for NULL),
// numbers are read the way the library reads them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tesk_tool {

// Counts by install state or by constraint type.
typedef std::map<int, int64_t> Counts;

// The counts of the two states that this library writes, present even when
// zero; other states are added as found.
Counts StateCounts();
// The same for the two constraint types.
Counts ConstraintTypeCounts();

// One payload's membership in a collection.
struct Membership {
  std::string collection;
  int state = 0;
  std::string since;  // the stored time text, empty for NULL
};

// A payload's row and the collections that hold it.
struct Payload {
  std::string payload, family, name, version, signature;
  std::vector<Membership> memberships;
};

// A collection's row and its members counted by state.
struct Collection {
  std::string collection, collectionPayload, created, modified;
  Counts members = StateCounts();
};

// One row of upgraded_payloads.
struct Upgrade {
  std::string original, upgrade;
};

// One constraint row seen from one payload: its type and the other payload.
struct Constraint {
  int type = 0;
  std::string payload;
};

// A count from COUNT(*); 0 for anything that is not a whole number.
int64_t CountOf(const std::string& text);

// An install state or constraint type as stored (INT columns), read the way
// the library reads numbers.
int NumberOf(const std::string& text);

// A time column as ISO 8601, or empty when it is NULL or not a time.
std::string TimeOf(const std::string& text);

// "conflict", "upgrade" or "type N".
std::string ConstraintKind(int type);

}  // namespace tesk_tool
