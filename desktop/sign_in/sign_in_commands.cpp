#include "desktop/sign_in/sign_in_commands.h"

#include "desktop/account/account_state.h"
#include "desktop/account/service_addresses.h"
#include "desktop/account/slots.h"
#include "desktop/sign_in/grant_connection.h"
#include "desktop/sign_in/sign_in_requests.h"
#include "desktop/sign_in/sign_out.h"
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

boost::asio::awaitable<CommandReply> unlock_command(const CommandCall& call, const Args&) {
  auto identity = co_await unlock_ostrel_account(call.app);
  if (!identity) co_return std::unexpected(std::move(identity.error()));
  if (!*identity) co_return json::Json(nullptr);
  co_return to_json(**identity);
}

CommandReply cancel_ostrel_sign_in(const CommandCall& call, const Args&) {
  call.app.state<AccountState>().generation.fetch_add(1);
  return json::Json(nullptr);
}

boost::asio::awaitable<CommandReply> disconnect_account_command(const CommandCall& call, const Args&) {
  auto confirmed = co_await disconnect_ostrel_account(call.app);
  if (!confirmed) co_return std::unexpected(std::move(confirmed.error()));
  co_return json::Json(*confirmed);
}

boost::asio::awaitable<CommandReply> disconnect_gmail_command(const CommandCall& call, const Args& args) {
  std::string owner = args.text("expectedOwner");
  auto done = co_await disconnect_gmail_chat(call.app, owner);
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return json::Json(nullptr);
}

}  // namespace

Async<std::optional<Identity>> unlock_ostrel_account(app::AppHandle app) {
  auto& state = app.state<AccountState>();
  // Refused while an account access runs; a read of the stored sign-in (a
  // start-up task's owner check, a data read) is waited for instead.
  app::AsyncLock::Guard held;
  if (state.account_lock.try_lock()) {
    held = app::AsyncLock::Guard(&state.account_lock);
  } else {
    if (state.access_in_progress()) co_return std::unexpected(std::string(kAccessInProgressText));
    held = co_await state.account_lock.lock();
  }
  // The work answers its own failure: g++ 12 mishandles locals of a try
  // block that holds a co_await.
  auto read_interactively = [app]() -> std::expected<std::optional<Session>, std::string> {
    try {
      return load_slot_mode(app, kUserSlot, keychain::Interaction::Allowed);
    } catch (const std::exception&) {
      return std::unexpected(std::string(kCouldNotUnlockText));
    }
  };
  auto read = co_await app.runtime().blocking(read_interactively);
  held.release();
  if (!read) co_return std::unexpected(std::move(read.error()));
  if (!*read) co_return std::optional<Identity>();
  co_return std::optional<Identity>((*read)->user);
}

void register_sign_in_commands(app::CommandTable& table) {
  table.serve("connect_ostrel_account", app::AsyncBody(connect_ostrel_account));
  table.serve("sign_in_ostrel_password", app::AsyncBody(sign_in_ostrel_password));
  table.serve("unlock_ostrel_account", app::AsyncBody(unlock_command));
  table.serve("cancel_ostrel_sign_in", app::SyncBody(cancel_ostrel_sign_in));
  table.serve("disconnect_ostrel_account", app::AsyncBody(disconnect_account_command));
  table.serve("disconnect_gmail_chat", app::AsyncBody(disconnect_gmail_command));
}

}  // namespace ostrel::ostrel_account
