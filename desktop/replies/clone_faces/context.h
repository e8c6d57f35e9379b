// What one clone face (`work`, `friends` or `family`) may use in one
// conversation: its stored profile with the facts this program adds for the
// moment (stock greetings for friends, the owner's city and country for
// family, free meeting options for work) appended as extra answers; the
// hash of that projection, which a reply carries from its draft to its
// send; and the face's prompt, derived from the public face's.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <date/tz.h>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/replies/auto_reply/offer.h"
#include "desktop/replies/reply_drafts/drafting.h"

namespace ostrel::clone_faces {

using json::Json;
using JsonResult = std::expected<Json, std::string>;
using LocalNow = date::local_time<std::chrono::nanoseconds>;

inline constexpr char kChooseFaceText[] = "Choose Work, Friends or Family.";

// Free meeting options in an availability calendar, for the owner, at now
// and local now: 30-minute options over seven days. The calendar area fills
// it in at start-up; without it the work face offers none.
using SlotSearch = std::function<std::expected<std::vector<missions::Offer>, std::string>(
    const Json& calendar, std::string_view owner, std::int64_t now, LocalNow local_now)>;
void set_slot_search(SlotSearch search);

// Nothing for `work`, `friends` and `family`, else the refusal.
std::expected<void, std::string> valid(std::string_view face);

// {revision, audience: {threadId, peer, allowed: true}}.
Json args(std::int64_t revision, const std::string& thread_id, const std::string& peer);

// The worker command "clone_face".
boost::asio::awaitable<JsonResult> store(app::AppHandle app, std::string owner, std::uint64_t generation,
                                         std::string face, std::string operation, Json arguments);

// The projected profile of a face context: at most one worker request.
boost::asio::awaitable<JsonResult> projected(app::AppHandle app, std::string owner, std::uint64_t generation,
                                             std::string face, Json context);

// The projection itself (pure but for the slot search).
Json projected_profile(std::string_view face, const Json& profile, const Json& scopes, const Json& snapshot,
                       std::string_view owner, std::int64_t now, LocalNow local_now);

// A trimmed text of 1 to 120 characters without control characters.
std::optional<std::string> line(const Json& value);

// SHA-256 of the canonical JSON text, 64 lower-case hex.
std::string context_hash(const Json& projected);

std::string prompt(std::string_view face, const Json& projected,
                   const std::vector<reply_drafts::Message>& messages);

}  // namespace ostrel::clone_faces
