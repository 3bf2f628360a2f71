// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Statements that plant SQL of its own in a tesk.db, each one that no honest
// step survives without a bound on a file's own SQL: a trigger that counts
// without end before every membership is written (a first write, a removal's
// INSERT OR REPLACE of the state), and the payload table replaced by an
// endless recursive view (every query of payloads). The fuzz seeds and the
// regression tests share them.
#pragma once

constexpr char kPlantEndlessInsertTrigger[] =
    "CREATE TRIGGER planted BEFORE INSERT ON vorn_collection_payload BEGIN "
    "SELECT count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT "
    "x+1 FROM c) SELECT x FROM c); END";

constexpr char kPlantEndlessPayloadView[] =
    "DROP TABLE vorn_payload; CREATE VIEW vorn_payload(payloadID, "
    "productFamily, productName, version, signature) AS WITH RECURSIVE c(x) "
    "AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT '{' || x || '}', 'f', "
    "'n', 'v', 's' FROM c";
