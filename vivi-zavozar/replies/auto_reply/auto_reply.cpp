#include "replies/auto_reply/auto_reply.h"

#include <utility>

#include "replies/auto_reply/operations.h"
#include "protocol/handlers.h"
#include "store/values.h"

namespace ostrel::worker {

namespace auto_reply {

namespace {

using json::Json;

Result<Json> state(Replica& replica, const Json&, std::int64_t now) { return auto_reply_state(replica, now); }

constexpr std::pair<std::string_view, Operation> kOperations[] = {
    {"settings", settings},
    {"person", person},
    {"authority", authority},
    {"release_handoff", release_handoff},
    {"state", state},
    {"enqueue", enqueue},
    {"claim", claim},
    {"finish", finish},
    {"resolve", resolve},
    {"edit", edit},
    {"send_now", send_now},
    {"reschedule", reschedule},
    {"record", record},
    {"mission_start", mission_start},
    {"mission_opened", mission_opened},
    {"mission_end", mission_end},
    {"voice_add", voice_add},
    {"voice_examples", voice_examples},
    {"voice_stats", voice_stats},
    {"voice_clear", voice_clear},
    {"voice_export", voice_export},
    {"shadow_person", shadow_person},
    {"shadow_claim", shadow_claim},
    {"shadow_finish", shadow_finish},
    {"shadow_current", shadow_current},
    {"shadow_feedback", shadow_feedback},
};

}  // namespace

Result<Json> run(Replica& replica, std::string_view operation, const Json& args, std::int64_t now) {
  if (!valid_time(now)) return std::unexpected(Error::InvalidPage);
  for (const auto& [name, op] : kOperations) {
    if (name == operation) return op(replica, args, now);
  }
  return std::unexpected(Error::InvalidPage);
}

}  // namespace auto_reply

void register_auto_reply_handlers(Handlers& handlers) {
  handlers.add(Command::auto_reply, [](Replica& replica, const json::Json& fields) {
    return auto_reply::run(replica, fields.at("operation").get_ref<const std::string&>(), fields.at("args"),
                           fields.at("now").get<std::int64_t>());
  });
}

}  // namespace ostrel::worker
