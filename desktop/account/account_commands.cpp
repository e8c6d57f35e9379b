#include "desktop/account/account_commands.h"

#include <exception>

#include "native/contacts_book.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/service_addresses.h"
#include "desktop/account/source_access.h"

namespace ostrel::ostrel_account {

namespace {

using app::Args;
using app::CommandCall;
using app::CommandReply;

boost::asio::awaitable<CommandReply> account_status_command(const CommandCall& call, const Args&) {
  auto status = co_await ostrel_account_status(call.app);
  if (!status) co_return std::unexpected(std::move(status.error()));
  if (!*status) co_return json::Json(nullptr);
  co_return to_json(**status);
}

CommandReply account_service_command(const CommandCall& call, const Args&) {
  auto service = addresses(call.app);
  return json::Json{{"origin", service.issuer},
                    {"host", service.host},
                    {"launched", call.app.options().account_service_launched}};
}

boost::asio::awaitable<CommandReply> contacts_set_access(const CommandCall& call, const Args& args) {
  std::string mode = args.text("accessMode") == "read_only" ? "read_only" : "off";
  source_access::record(call.app, "contacts", mode);
  std::uint32_t status = 0;
  if (mode == "read_only" && args.optional_flag("request").value_or(false)) {
    try {
      status = co_await call.app.runtime().blocking([] { return ostrel_contacts_request(); });
    } catch (const std::exception&) {
      co_return std::unexpected(std::string(kContactsPermissionUnavailableText));
    }
  } else {
    status = ostrel_contacts_status();
  }
  co_return json::Json{{"mode", mode}, {"status", contacts_status_name(status)}};
}

}  // namespace

std::string contacts_status_name(std::uint32_t status) {
  switch (status) {
    case 0: return "not_determined";
    case 1: return "restricted";
    case 2: return "denied";
    case 3: return "authorized";
    case 4: return "limited";
    default: return "unavailable";
  }
}

void register_commands(app::CommandTable& table) {
  table.serve("ostrel_account_status", app::AsyncBody(account_status_command));
  table.serve("ostrel_account_service", app::SyncBody(account_service_command));
  table.serve("contacts_set_access", app::AsyncBody(contacts_set_access));
}

}  // namespace ostrel::ostrel_account
