#include "local/local_handlers.h"

#include "protocol/handlers.h"
#include "local/context_cache.h"
#include "local/local_turns.h"

namespace ostrel::worker {

namespace {

using json::Json;

Result<Json> saved(Result<void> outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  return Json{{"saved", true}};
}

std::optional<std::string> optional_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<std::string>();
}

}  // namespace

void register_local_handlers(Handlers& handlers) {
  handlers.add(Command::start_turn, [](Replica& replica, const Json& fields) {
    return saved(local::start_turn(replica, fields.at("turn")));
  });
  handlers.add(Command::finish_turn, [](Replica& replica, const Json& fields) {
    return saved(local::finish_turn(replica, fields));
  });
  handlers.add(Command::local_history, [](Replica& replica, const Json& fields) {
    return local::local_history(replica, fields.at("recover").get<bool>());
  });
  handlers.add(Command::cache_context, [](Replica& replica, const Json& fields) {
    return saved(local::cache_context(replica, fields.at("fetched_at").get<std::int64_t>(), fields.at("context"),
                                      fields.at("display_avatars")));
  });
  handlers.add(Command::cached_context, [](Replica& replica, const Json&) -> Result<Json> {
    auto snapshot = local::cached_context(replica);
    if (!snapshot) return std::unexpected(snapshot.error());
    return Json{{"snapshot", std::move(*snapshot)}};
  });
  handlers.add(Command::profile_avatar, [](Replica& replica, const Json& fields) {
    return local::profile_avatar(replica, fields.at("save").get<bool>(), fields.at("fetched_at").get<std::int64_t>(),
                                 optional_text(fields.at("url")));
  });
}

}  // namespace ostrel::worker
