#include "desktop/sign_in/sign_in_commands.h"

#include "desktop/account/service_addresses.h"
#include "desktop/account/slots.h"
#include "desktop/sign_in/grant_connection.h"
#include "desktop/sign_in/sign_in_requests.h"

namespace ostrel::ostrel_account {

namespace {

using app::Args;
using app::CommandCall;
using app::CommandReply;

// The main sign-in: slot "ostrel-user" on the API base, any account.
GrantConnection main_sign_in(const app::AppHandle& app) {
  GrantConnection c;
  c.slot = kUserSlot;
  c.resource = addresses(app).api_base();
  c.scope = kSignInScope;
  return c;
}

boost::asio::awaitable<CommandReply> connect_ostrel_account(const CommandCall& call, const Args& args) {
  auto provider = args.optional_text("provider");
  if (provider && *provider != kGoogleProvider) co_return std::unexpected(std::string(kUnknownProviderText));
  GrantConnection connection = main_sign_in(call.app);
  connection.mode = BrowserSignIn{provider};
  auto identity = co_await connect_grant(call.app, std::move(connection));
  if (!identity) co_return std::unexpected(std::move(identity.error()));
  co_return to_json(*identity);
}

}  // namespace

void register_sign_in_commands(app::CommandTable& table) {
  table.serve("connect_ostrel_account", app::AsyncBody(connect_ostrel_account));
}

}  // namespace ostrel::ostrel_account
