// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The schema of tesk.db as a sequence of versions, each a list of complete
// statements applied in one transaction. Tables, columns, triggers and their
// messages form the file format that every installer on the machine shares.
// The texts pass through SQLite's printf formatting, so none holds a "%".
#include "teskdb/pcddatabase.h"

namespace {

// Version 1: the eight tables and eleven triggers, then the two meta rows.
const char* const kVersion1[] = {
    "CREATE TABLE pcd_meta ( key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (key) );",
    "CREATE TABLE vorn_payload ( payloadID TEXT NOT NULL, productFamily TEXT NOT NULL, productName TEXT NOT NULL, version TEXT NOT NULL, signature TEXT NOT NULL, PRIMARY KEY (payloadID) );",
    "CREATE TABLE vorn_collection ( collectionID TEXT NOT NULL, collectionPayloadID TEXT NOT NULL REFERENCES vorn_payload (payloadID) ON DELETE RESTRICT, tsInstalled INT, tsModified INT, PRIMARY KEY (collectionID) );",
    "CREATE TABLE vorn_collection_payload ( collectionID TEXT NOT NULL REFERENCES vorn_collection (collectionID) ON DELETE CASCADE, payloadID TEXT NOT NULL REFERENCES vorn_payload (payloadID) ON DELETE RESTRICT, installState INT NOT NULL DEFAULT 0, tsInstalled INTEGER, PRIMARY KEY (collectionID, payloadID) );",
    "CREATE TABLE vorn_payload_constraint ( payloadID TEXT NOT NULL REFERENCES vorn_payload (payloadID) ON DELETE CASCADE, payloadIDb TEXT NOT NULL, constraintType INTEGER NOT NULL, PRIMARY KEY (payloadID, payloadIDb, constraintType) );",
    "CREATE TABLE collection_data ( collectionID TEXT NOT NULL REFERENCES vorn_collection (collectionID), domain TEXT NOT NULL, key TEXT NOT NULL, value TEXT, PRIMARY KEY (collectionID, domain, key) );",
    "CREATE TABLE payload_data ( payloadID TEXT NOT NULL REFERENCES vorn_payload (payloadID), domain TEXT NOT NULL, key TEXT NOT NULL, value TEXT, PRIMARY KEY (payloadID, domain, key) );",
    "CREATE TABLE upgraded_payloads ( payloadIDOriginal TEXT NOT NULL REFERENCES vorn_payload (payloadID), payloadIDUpgraded TEXT NOT NULL REFERENCES vorn_payload (payloadID), PRIMARY KEY (payloadIDOriginal) );",
    "CREATE TRIGGER ctd_vorn_payload BEFORE DELETE ON vorn_payload FOR EACH ROW BEGIN DELETE FROM vorn_collection_payload WHERE payloadID = OLD.payloadID; DELETE FROM vorn_payload_constraint WHERE payloadID = OLD.payloadID; DELETE FROM payload_data WHERE payloadID = OLD.payloadID; DELETE FROM upgraded_payloads WHERE payloadIDOriginal = OLD.payloadID; DELETE FROM upgraded_payloads WHERE payloadIDUpgraded = OLD.payloadID; END;",
    "CREATE TRIGGER cti_collection_data BEFORE INSERT ON collection_data FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'cti_collection_data: collectionID is invalid.') WHERE (SELECT collectionID FROM vorn_collection WHERE collectionID = NEW.collectionID) IS NULL; END;",
    "CREATE TRIGGER ctu_collection_data BEFORE UPDATE ON collection_data FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'ctu_collection_data: collectionID is invalid.') WHERE (SELECT collectionID FROM vorn_collection WHERE collectionID = NEW.collectionID) IS NULL; END;",
    "CREATE TRIGGER cti_payload_data BEFORE INSERT ON payload_data FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'cti_payload_data: payloadID is invalid.') WHERE (SELECT payloadID FROM vorn_payload WHERE payloadID = NEW.payloadID) IS NULL; END;",
    "CREATE TRIGGER ctu_payload_data BEFORE UPDATE ON payload_data FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'ctu_payload_data: payloadID is invalid.') WHERE (SELECT payloadID FROM vorn_payload WHERE payloadID = NEW.payloadID) IS NULL; END;",
    "CREATE TRIGGER ctd_vorn_collection BEFORE DELETE ON vorn_collection FOR EACH ROW BEGIN DELETE FROM vorn_collection_payload WHERE collectionID = OLD.collectionID; DELETE FROM collection_data WHERE collectionID = OLD.collectionID; END;",
    "CREATE TRIGGER cti_vorn_collection_payload BEFORE INSERT ON vorn_collection_payload FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'cti_vorn_collection_payload: collectionID is invalid.') WHERE (SELECT collectionID FROM vorn_collection WHERE collectionID = NEW.collectionID) IS NULL; SELECT RAISE(ABORT, 'cti_vorn_collection_payload: payloadID is invalid.') WHERE (SELECT payloadID FROM vorn_payload WHERE payloadID = NEW.payloadID) IS NULL; END;",
    "CREATE TRIGGER ctu_vorn_collection_payload BEFORE UPDATE ON vorn_collection_payload FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'ctu_vorn_collection_payload: collectionID is invalid.') WHERE (SELECT collectionID FROM vorn_collection WHERE collectionID = NEW.collectionID) IS NULL; SELECT RAISE(ABORT, 'ctu_vorn_collection_payload: payloadID is invalid.') WHERE (SELECT payloadID FROM vorn_payload WHERE payloadID = NEW.payloadID) IS NULL; END;",
    "CREATE TRIGGER ctd_vorn_collection_payload BEFORE DELETE ON vorn_collection_payload FOR EACH ROW WHEN OLD.installState != 0 BEGIN SELECT RAISE(ABORT, 'ctd_vorn_collection_payload: Payload must be marked as uninstalled before removing'); END;",
    "CREATE TRIGGER cti_vorn_payload_constraint BEFORE INSERT ON vorn_payload_constraint FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'cti_vorn_payload_constraint: payloadID is invalid.') WHERE (SELECT payloadID FROM vorn_payload WHERE payloadID = NEW.payloadID) IS NULL; END;",
    "CREATE TRIGGER ctu_vorn_payload_constraint BEFORE UPDATE ON vorn_payload_constraint FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'ctu_vorn_payload_constraint: payloadID is invalid.') WHERE (SELECT payloadID FROM vorn_payload WHERE payloadID = NEW.payloadID) IS NULL; END;",
    "INSERT INTO pcd_meta (key, value) VALUES ('schema_version', 1);",
    "INSERT INTO pcd_meta (key, value) VALUES ('schema_compatibility_version', 1);",
    nullptr,
};

// Collapses chains in upgraded_payloads by at least one link per run; it
// runs ten times, so chains of up to eleven links end at their last payload.
const char kCollapseUpgradeChains[] =
    "UPDATE upgraded_payloads SET payloadIDUpgraded = (SELECT second_upgraded.payloadIDUpgraded FROM upgraded_payloads AS first_upgraded INNER JOIN upgraded_payloads AS second_upgraded ON first_upgraded.payloadIDUpgraded = second_upgraded.payloadIDOriginal WHERE upgraded_payloads.payloadIDOriginal = first_upgraded.payloadIDOriginal) WHERE payloadIDOriginal IN (SELECT first_upgraded.payloadIDOriginal FROM upgraded_payloads AS first_upgraded INNER JOIN upgraded_payloads AS second_upgraded ON first_upgraded.payloadIDUpgraded = second_upgraded.payloadIDOriginal);";

// Version 2: raises the schema version, collapses the upgrade chains, then
// adds the triggers that keep new rows collapsed.
const char* const kVersion2[] = {
    "UPDATE pcd_meta SET value = 2 WHERE key = 'schema_version';",
    kCollapseUpgradeChains,
    kCollapseUpgradeChains,
    kCollapseUpgradeChains,
    kCollapseUpgradeChains,
    kCollapseUpgradeChains,
    kCollapseUpgradeChains,
    kCollapseUpgradeChains,
    kCollapseUpgradeChains,
    kCollapseUpgradeChains,
    kCollapseUpgradeChains,
    "CREATE TRIGGER insert_upgraded_payloads AFTER INSERT ON upgraded_payloads FOR EACH ROW WHEN NEW.payloadIDUpgraded IN (SELECT payloadIDOriginal FROM upgraded_payloads) BEGIN UPDATE upgraded_payloads SET payloadIDUpgraded = (SELECT DISTINCT payloadIDUpgraded FROM upgraded_payloads WHERE payloadIDOriginal = NEW.payloadIDUpgraded) WHERE payloadIDOriginal = NEW.payloadIDOriginal; END;",
    "CREATE TRIGGER update_upgraded_payloads AFTER UPDATE ON upgraded_payloads FOR EACH ROW WHEN NEW.payloadIDUpgraded IN (SELECT payloadIDOriginal FROM upgraded_payloads) BEGIN UPDATE upgraded_payloads SET payloadIDUpgraded = (SELECT DISTINCT payloadIDUpgraded FROM upgraded_payloads WHERE payloadIDOriginal = NEW.payloadIDUpgraded) WHERE payloadIDOriginal = NEW.payloadIDOriginal; END;",
    nullptr,
};

// Version 3: indexes only, for the lookups that the primary keys do not lead
// with (a payload's memberships, the constraints naming it as payloadIDb,
// the rows upgraded to it). SQLite keeps them current for libraries that do
// not know them, so schema_compatibility_version stays 1. A plain CREATE
// INDEX: an object of the same name that this library did not make fails
// the version (the file stays at version 2) instead of passing for ours.
const char* const kVersion3[] = {
    "UPDATE pcd_meta SET value = 3 WHERE key = 'schema_version';",
    "CREATE INDEX idx_vorn_collection_payload_payloadID ON vorn_collection_payload (payloadID);",
    "CREATE INDEX idx_vorn_payload_constraint_payloadIDb ON vorn_payload_constraint (payloadIDb, constraintType);",
    "CREATE INDEX idx_upgraded_payloads_payloadIDUpgraded ON upgraded_payloads (payloadIDUpgraded);",
    nullptr,
};

}  // namespace

const PcdStatementList kTeskSchemaVersions[] = {kVersion1, kVersion2, kVersion3,
                                                nullptr};
