// Local links recreated from the messaging accounts that the account service
// attaches to contacts, run at the end of every completed contacts scan.
#pragma once

#include <cstdint>

#include "core/sqlite.h"
#include "store/error.h"

namespace ostrel::worker {

// Inside the caller's open transaction, right after the contact mirror has
// been replaced: for every link key that exactly one contact claims through
// a valid messaging account, and that has neither a link row nor a state
// object yet, inserts an active link and the state {"accountId",
// "personId"}. A local link or stored state always wins over the cloud.
// Gives the number of keys restored; Storage ends the caller's swap.
Result<std::int64_t> restore_cloud_peer_links(sqlite::Database& db);

}  // namespace ostrel::worker
