// The store's mirror of the account's contact list: one JSON record per
// contact in `contacts_current`, copied whole by a staged scan. Pages are
// staged in `contacts_staging` and swapped in only with the last page, so a
// reader always sees one complete copy and an interrupted scan never shows;
// an abandoned scan stays open until the next begin, so its sender can go on
// from the cursor that `contacts_state` reports.
//
// The mirror is the people table of the whole worker: matching, links,
// invitations and the interaction queue read it, and an applied offline edit
// rewrites one row of it.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "store/error.h"
#include "store/replica.h"

namespace ostrel::worker {

inline constexpr std::size_t kMaxContactPageItems = 100;
inline constexpr std::size_t kMaxContactNameBytes = 2048;

// Creates the mirror, staging, scan and meta tables when they are missing.
Result<void> initialize_contacts(Replica& replica);

// {owner, total, progress, fetchedAt, scan}.
Result<json::Json> contacts_state(Replica& replica);

// Opens a scan (or restarts the open one), discarding what it had staged.
Result<void> contacts_begin(Replica& replica, const json::Json& fields);

// Stages one page; the last page replaces the mirror and restores the
// account's messaging-peer links in the same transaction.
Result<void> contacts_apply(Replica& replica, const json::Json& fields);

// Writes one contact the desktop has just verified with the account, into
// the mirror and, while a scan is open, into its staging too.
Result<json::Json> upsert_verified_contact(Replica& replica, const json::Json& person);

// The contact body of a mirror row, parsed; nothing when there is no row.
Result<std::optional<json::Json>> contact_body(Replica& replica, const std::string& id);

}  // namespace ostrel::worker
