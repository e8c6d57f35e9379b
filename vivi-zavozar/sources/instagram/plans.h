// The owner's planned Instagram posts and Stories, up to 64 per Instagram
// user name: a caption, a kind, an optional schedule time and one to ten
// chosen photos with their JPEG thumbnails. Plans are saved under an
// optimistic version (each save must carry the version last read and
// stores the next), listed as summaries with the most recently created
// first, and offered to the assistant in a compact form. Plans are never
// published or deleted here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "store/error.h"

namespace ostrel::worker {

class Replica;
class Handlers;

namespace instagram_plans {

inline constexpr std::size_t kMaxPlans = 64;
inline constexpr std::size_t kContextPlans = 20;
inline constexpr std::size_t kContextCaptionCharacters = 1'000;

// The plan rules: exactly the keys id, kind, caption, archived, version,
// scheduledAt and media, each within its bounds. InvalidPage otherwise.
Result<void> validate(const json::Json& plan);

// 1 to 30 bytes of ASCII letters, digits, "." and "_".
bool username_ok(std::string_view username);

Result<void> initialize_instagram_plans(Replica& replica);

// {"plan": the stored plan, its version raised by one}.
Result<json::Json> save_instagram_plan(Replica& replica, std::string_view username, const json::Json& plan);

// With an id {"plan": plan or null}; without {"plans": summaries}.
Result<json::Json> instagram_plans(Replica& replica, std::string_view username, const std::optional<std::string>& id);

// {"items", "limit", "publishingEnabled", "state"}.
Result<json::Json> instagram_plan_context(Replica& replica, std::string_view account);

void register_handlers(Handlers& handlers);

}  // namespace instagram_plans
}  // namespace ostrel::worker
