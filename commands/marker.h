// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The marker collection in which the two commands record payloads, and the
// message codes and levels that they log with.
#pragma once

// The collectionID of the marker collection.
constexpr char MarkerCollectionID[] = "ecfdecfdecfdecfdecfdecfdecfdecf";
// The collectionPayloadID with which the write command creates it; no payload
// of this ID is ever stored.
constexpr char MarkerCollectionPayloadID[] =
    "{ECFDECFD-ECFD-ECFD-ECFD-ECFDECFDECFD}";

// Log levels.
constexpr int kLevelFailedStep = 3;
constexpr int kLevelOutcome = 4;
constexpr int kLevelOperation = 5;

// Message codes of failed database steps.
constexpr char kCodeDbFailed[] = "DB006";
constexpr char kCodeNoSession[] = "DB007";

// The message that both commands log when Execute finds no session.
constexpr char kMessageNoSession[] =
    "Failed to add payload %s to collection %s, tesk session uninitialized";
// The message that both commands log when they are rolled back.
constexpr char kMessageRollingBack[] =
    "Rolling back Tarvo Coexistence operation for payload %s";
