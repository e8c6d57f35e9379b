// Keeps the account's pending-reply list and the local reply threads of one
// source in agreement: the account's current view goes to the worker first
// (threads closed or snoozed elsewhere follow), then the due operations of
// the source's threads are sent one at a time, at most 20 per flush, each
// answer recorded on its thread. The first failed send ends the flush, so an
// unreachable service costs one request per flush; a missing grant or an
// account change ends it with the thread still due.
#pragma once

#include <cstdint>
#include <string_view>

#include "desktop/sources/interaction_sync/driver.h"

namespace ostrel::reply_sync {

inline constexpr int kMaxPosts = 20;
inline constexpr std::size_t kMaxCloudEntries = 500;

interaction_sync::Task<void> flush(interaction_sync::Driver& driver, std::string_view source, std::string_view name);

}  // namespace ostrel::reply_sync
