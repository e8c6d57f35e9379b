// The bounded local copy of one Instagram account's direct-message inbox:
// the thread list, and for each opened thread the messages of the pages
// read so far with the cursor that leads to older ones.
//
// The cache holds one account at a time (every save first drops the rows
// of any other account) and stays within 500 threads, 500 messages a
// thread and 20,000 messages or 64 MiB of message bodies for the account.
// Disappearing threads and expiring messages are never kept. Times are the
// caller's (milliseconds) and stored unchanged; no clock is read here.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/json.h"
#include "store/error.h"

namespace ostrel::worker {

class Replica;
class Handlers;

namespace instagram_messages {

inline constexpr std::size_t kMaxThreads = 500;
inline constexpr std::size_t kMaxThreadMessages = 500;
inline constexpr std::int64_t kMaxAccountMessages = 20'000;
inline constexpr std::int64_t kMaxAccountBodyBytes = 67'108'864;
inline constexpr std::size_t kMaxThreadBodyBytes = 16'384;
inline constexpr std::size_t kMaxMessageBodyBytes = 65'536;
inline constexpr std::size_t kMaxThreadReadBytes = 4'194'304;
inline constexpr std::size_t kMaxCursorBytes = 2'048;
inline constexpr std::size_t kMaxMessageIdBytes = 100;
inline constexpr std::size_t kMaxThreadIdBytes = 100;
inline constexpr std::size_t kPreviewCharacters = 200;

Result<void> initialize_instagram_messages(Replica& replica);

// {"saved": threads written}. `threads` is a JSON array.
Result<json::Json> instagram_dm_save_list(Replica& replica, std::string_view account, const json::Json& threads,
                                          std::int64_t read_at, std::int64_t now);

// {"saved": messages written}. `page` is the decoded page record.
Result<json::Json> instagram_dm_save_thread(Replica& replica, std::string_view account, std::string_view peer,
                                            const json::Json& thread, const json::Json& page, std::int64_t now);

// {"listReadAt", "threads"}: newest thread first, each with a preview.
Result<json::Json> instagram_dm_list(Replica& replica, std::string_view account);

// {"thread": null} for a thread without a loaded page, else {"thread":
// {"cursor", "messages" (oldest first), "olderUnknown", "ownerId", "readAt"}}.
Result<json::Json> instagram_dm_thread(Replica& replica, std::string_view account, std::string_view peer);

// {"removed": messages deleted}; empties the whole cache.
Result<json::Json> instagram_dm_forget(Replica& replica);

void register_handlers(Handlers& handlers);

}  // namespace instagram_messages
}  // namespace ostrel::worker
