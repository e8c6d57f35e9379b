// The store's own tables: the meta row with owner, schema version and active
// snapshot, and the six tables of the life-graph replica (snapshots, their
// collections, records and page receipts, and the outbox of local
// mutations). Every statement is conditional, so running the batch on an
// existing store changes nothing. The tables of the other features are made
// by their own initialisers (see initializers.h).
#pragma once

#include <string_view>

namespace ostrel::worker {

inline constexpr int kCoreSchemaVersion = 1;

// The connection's settings, on every open before anything is read.
inline constexpr std::string_view kCoreSettings = "PRAGMA cipher_memory_security=ON; PRAGMA temp_store=MEMORY;";

// Run inside the creating transaction, only while the store has no meta row:
// the row is written in the same transaction as these tables, so a store
// whose row was read holds them all. Foreign keys are declared but not
// enforced: the switch below is ignored inside a transaction, and the
// replica's operations read the rows they depend on before they write.
inline constexpr std::string_view kCoreSchema =
    "PRAGMA foreign_keys=ON;"
    "CREATE TABLE IF NOT EXISTS replica_meta("
    "id INTEGER PRIMARY KEY CHECK(id=1),"
    "owner TEXT NOT NULL,"
    "schema INTEGER NOT NULL,"
    "active TEXT);"
    "CREATE TABLE IF NOT EXISTS snapshots("
    "id TEXT PRIMARY KEY,"
    "state TEXT NOT NULL CHECK(state IN ('staging','active','retired')));"
    "CREATE UNIQUE INDEX IF NOT EXISTS one_staging_snapshot ON snapshots(state) WHERE state='staging';"
    "CREATE TABLE IF NOT EXISTS collections("
    "snapshot TEXT NOT NULL REFERENCES snapshots(id),"
    "name TEXT NOT NULL,"
    "cursor TEXT,"
    "complete INTEGER NOT NULL DEFAULT 0,"
    "PRIMARY KEY(snapshot,name));"
    "CREATE TABLE IF NOT EXISTS records("
    "snapshot TEXT NOT NULL,"
    "collection TEXT NOT NULL,"
    "id TEXT NOT NULL,"
    "version TEXT NOT NULL,"
    "value TEXT,"
    "PRIMARY KEY(snapshot,collection,id),"
    "FOREIGN KEY(snapshot,collection) REFERENCES collections(snapshot,name));"
    "CREATE TABLE IF NOT EXISTS page_receipts("
    "snapshot TEXT NOT NULL,"
    "collection TEXT NOT NULL,"
    "cursor TEXT NOT NULL,"
    "digest TEXT NOT NULL,"
    "PRIMARY KEY(snapshot,collection,cursor),"
    "FOREIGN KEY(snapshot,collection) REFERENCES collections(snapshot,name));"
    "CREATE TABLE IF NOT EXISTS outbox("
    "operation TEXT PRIMARY KEY,"
    "collection TEXT NOT NULL,"
    "record TEXT NOT NULL,"
    "body TEXT NOT NULL,"
    "state TEXT NOT NULL CHECK(state IN ('pending','conflict','acknowledged')),"
    "receipt TEXT);";

}  // namespace ostrel::worker
