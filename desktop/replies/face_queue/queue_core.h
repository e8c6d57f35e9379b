// The pieces every persona face builds on: the one road to the worker's
// face review queue, the conversation a face drafts from with its hash,
// the record of a face draft in the activity log, the saving of a drafted
// answer into the queue, and the list of conversations whose drafted turn
// is still open. The conversation hash must be computed the same way
// everywhere, because the worker keys queued drafts by it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"
#include "desktop/replies/reply_drafts/drafting.h"

namespace ostrel::face_queue {

using json::Json;
using JsonResult = std::expected<Json, std::string>;
template <typename T>
using Async = boost::asio::awaitable<T>;

inline constexpr char kFaceActivityEvent[] = "ostrel-face-activity";
inline constexpr std::size_t kThreadLimit = 20;

// The current time in whole Unix seconds, as automatic replies read it.
std::int64_t now_seconds();

// The worker command "face_queue" with `now`.
Async<JsonResult> store(app::AppHandle app, std::string owner, std::uint64_t generation, std::string operation,
                        Json args);

// The bounded Messages conversation with the peer, oldest first.
Async<std::expected<std::vector<reply_drafts::Message>, std::string>> messages(app::AppHandle app, std::string owner,
                                                                              std::string peer);

// SHA-256 of the compact [[sent, at, text], ...] text, 64 lower-case hex.
std::string conversation_hash(const std::vector<reply_drafts::Message>& conversation);

// Records a face draft in the activity log and announces it; answers the
// new draft id.
Async<std::expected<std::string, std::string>> record_result(app::AppHandle app, std::string owner,
                                                             std::uint64_t generation, std::string face,
                                                             std::string thread_id, std::string peer,
                                                             std::int64_t revision, const Json& draft,
                                                             std::string turn_hash, bool background);

// Saves a drafted answer into the review queue and announces it.
Async<std::expected<void, std::string>> persist(app::AppHandle app, std::string owner, std::uint64_t generation,
                                                Json drafted, bool background);

// The pending entries of a candidates answer: those with a turn hash that
// is not the wrapped one, as {face, peer, threadId, revision}.
Json pending_entries(const Json& candidates);

// The event `ostrel-face-activity` for the owner; failures are ignored.
void announce(const app::AppHandle& app, const std::string& owner);

// A new random version 4 UUID, lower case and hyphenated.
std::expected<std::string, std::string> new_id();

// clone_face_pending.
void register_core_commands(app::CommandTable& table);

}  // namespace ostrel::face_queue
