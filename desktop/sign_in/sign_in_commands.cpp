#include "desktop/sign_in/sign_in_commands.h"

#include "desktop/account/service_addresses.h"
#include "desktop/account/slots.h"
#include "desktop/sign_in/grant_connection.h"
#include "desktop/sign_in/sign_in_requests.h"
#include "desktop/sign_in/tools_grant.h"
#include "desktop/sign_in/unicode_text.h"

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

// Runs the main sign-in and, once it succeeded, provisions the tools grant
// for the new owner in the background.
boost::asio::awaitable<CommandReply> sign_in(const CommandCall& call, GrantConnection& connection) {
  auto identity = co_await connect_grant(call.app, std::move(connection));
  if (!identity) co_return std::unexpected(std::move(identity.error()));
  prefetch_tools_grant(call.app, identity->sub);
  co_return to_json(*identity);
}

boost::asio::awaitable<CommandReply> connect_ostrel_account(const CommandCall& call, const Args& args) {
  auto provider = args.optional_text("provider");
  if (provider && *provider != kGoogleProvider) co_return std::unexpected(std::string(kUnknownProviderText));
  GrantConnection connection = main_sign_in(call.app);
  connection.mode = BrowserSignIn{provider};
  co_return co_await sign_in(call, connection);
}

// The identifier is checked trimmed but sent as given; only lengths are
// checked here, the service judges the rest.
bool acceptable_credentials(std::string_view identifier, std::string_view password) {
  return !trim_white(identifier).empty() && identifier.size() <= kMaxIdentifierBytes && !password.empty() &&
         password.size() <= kMaxPasswordBytes;
}

boost::asio::awaitable<CommandReply> sign_in_ostrel_password(const CommandCall& call, const Args& args) {
  PasswordSignIn credentials(args.text("identifier"), args.text("password"));
  if (!acceptable_credentials(credentials.identifier, credentials.password)) {
    co_return std::unexpected(std::string(kEnterCredentialsText));
  }
  GrantConnection connection = main_sign_in(call.app);
  connection.mode = std::move(credentials);
  co_return co_await sign_in(call, connection);
}

}  // namespace

void register_sign_in_commands(app::CommandTable& table) {
  table.serve("connect_ostrel_account", app::AsyncBody(connect_ostrel_account));
  table.serve("sign_in_ostrel_password", app::AsyncBody(sign_in_ostrel_password));
}

}  // namespace ostrel::ostrel_account
