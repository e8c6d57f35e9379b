#include "dispatch.h"

#include <stdexcept>

#include "contacts/contact_commands.h"
#include "instagram/direct_messages.h"
#include "instagram/plans.h"
#include "instagram/saved_items.h"
#include "instagram_links/instagram_links.h"
#include "life_graph/commands.h"
#include "linkedin/linkedin.h"
#include "peer_links/peer_links.h"
#include "social_mirror/keyed_state.h"
#include "source_avatars/source_avatars.h"

namespace ostrel::worker {

void Handlers::add(Command command, Handler handler) {
  auto& slot = handlers_[static_cast<std::size_t>(command)];
  if (slot) throw std::logic_error("handler added twice: " + std::string(command_name(command)));
  slot = std::move(handler);
}

bool Handlers::served(Command command) const { return static_cast<bool>(handlers_[static_cast<std::size_t>(command)]); }

Result<json::Json> Handlers::run(Command command, Replica& replica, const json::Json& fields) const {
  const auto& handler = handlers_[static_cast<std::size_t>(command)];
  if (!handler) return std::unexpected(Error::UnsupportedSchema);
  return handler(replica, fields);
}

const Handlers& handlers() {
  static const Handlers table = [] {
    Handlers h;
    register_life_graph(h);
    instagram_messages::register_handlers(h);
    instagram_plans::register_handlers(h);
    keyed_state::register_handlers(h);
    instagram_saves::register_handlers(h);
    linkedin::register_handlers(h);
    source_avatars::register_handlers(h);
    register_contacts_handlers(h);
    register_peer_links_handlers(h);
    register_instagram_links_handlers(h);
    return h;
  }();
  return table;
}

}  // namespace ostrel::worker
