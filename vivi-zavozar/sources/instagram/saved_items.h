// Instagram posts and Stories the owner saved to one of their contacts,
// with their media. A save is written in three steps: begin stores the
// item's description (its body) and the contact, chunk stores one part of
// at most 512 KiB of one media file, finish checks that every part of
// every file is there and marks the save complete. Only complete saves are
// read back. A begin of a complete save only moves it to another contact.
//
// The store holds at most 256 saves and 128 MiB of media parts; nothing
// here deletes a complete save.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/json.h"
#include "store/error.h"

namespace ostrel::worker {

class Replica;
class Handlers;

namespace instagram_saves {

inline constexpr std::int64_t kPartBytes = 524'288;
inline constexpr std::int64_t kMaxMediaBytes = 33'554'432;
inline constexpr std::int64_t kMaxItemMediaBytes = 67'108'864;
inline constexpr std::int64_t kMaxStoredPartBytes = 134'217'728;
inline constexpr std::int64_t kMaxSaves = 256;
inline constexpr std::size_t kMaxBodyBytes = 20'000;
inline constexpr std::size_t kMaxMediaFiles = 10;
inline constexpr std::uint64_t kMaxOffset = 10'000;
inline constexpr std::int64_t kPageItems = 20;

Result<void> initialize_instagram_saves(Replica& replica);

// {"id", "saved"}: saved is true when the id was already complete.
Result<json::Json> instagram_save_begin(Replica& replica, std::string_view id, std::string_view person_id,
                                        const json::Json& body);

// {"stored": true}.
Result<json::Json> instagram_save_chunk(Replica& replica, std::string_view id, std::uint64_t asset, std::uint64_t part,
                                        const Bytes& bytes);

// {"id", "saved": true}; Incomplete while a part is missing or mis-sized.
Result<json::Json> instagram_save_finish(Replica& replica, std::string_view id);

// {"bytes": [...]} of one part of a complete save.
Result<json::Json> instagram_saved_chunk(Replica& replica, std::string_view id, std::uint64_t asset, std::uint64_t part);

// {"item": body or null}.
Result<json::Json> instagram_saved_info(Replica& replica, std::string_view id);

// {"items", "hasMore"}: 20 complete saves from `offset`, newest first.
Result<json::Json> instagram_saved_items(Replica& replica, const std::optional<std::string>& person_id,
                                         std::uint64_t offset);

void register_handlers(Handlers& handlers);

}  // namespace instagram_saves
}  // namespace ostrel::worker
