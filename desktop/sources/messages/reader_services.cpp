#include "desktop/sources/messages/reader_services.h"

#include "desktop/account/message_access.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/source_access.h"
#include "desktop/sources/interaction_sync/communication_keys.h"
#include "desktop/sources/source_avatars/display_names.h"

namespace ostrel::local_messages {

std::optional<std::string> communication_key(std::string_view handle) {
  return recent_interactions::communication_key(handle);
}

std::shared_ptr<const ReaderServices> program_services() {
  auto s = std::make_shared<ReaderServices>();
  s->access = [](const app::AppHandle& app, std::string_view source, bool send) {
    return message_actions::access(app, source, send);
  };
  s->check_owner = [](const app::AppHandle& app,
                      const std::string& expected_owner)
      -> boost::asio::awaitable<std::expected<std::uint64_t, std::string>> {
    // The guard fails when the generation moves while it waits; the one
    // noted before it is the one the read runs under.
    const std::uint64_t generation = ostrel_account::account_generation(app);
    const app::AppHandle handle = app;
    const std::string owner = expected_owner;
    auto checked = co_await recent_interactions::check_owner(handle, owner);
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    co_return generation;
  };
  s->live = [](const app::AppHandle& app, std::uint64_t account, std::uint64_t access) {
    return message_actions::live(app, account, access);
  };
  s->readable = [](const app::AppHandle& app, std::string_view source) {
    return app.state<source_access::SourceAccess>().readable(source);
  };
  s->archive_allowed = [](const app::AppHandle& app, std::string_view owner, std::string_view source) {
    return app.state<source_access::SourceAccess>().archive_allowed(owner, source);
  };
  s->contact_names = source_avatars::contact_names;
  s->shared_names = source_avatars::shared_names;
  s->communication_key = communication_key;
  return s;
}

}  // namespace ostrel::local_messages
