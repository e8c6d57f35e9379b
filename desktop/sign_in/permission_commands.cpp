#include "desktop/sign_in/permission_commands.h"

#include "core/uuid.h"
#include "desktop/account/account_state.h"
#include "desktop/account/grants.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/slots.h"
#include "desktop/shell/permission_connect.h"
#include "desktop/sign_in/grant_connection.h"
#include "desktop/sign_in/tools_grant.h"

namespace ostrel::ostrel_account {

namespace {

namespace asio = boost::asio;
using app::Args;
using app::CommandCall;
using app::CommandReply;
using keychain::Interaction;

std::unexpected<std::string> fail(const char* text) { return std::unexpected(std::string(text)); }

// Whether a slot holds a session of the owner on the address.
std::expected<bool, std::string> held_for(const app::AppHandle& app, const char* slot, std::string_view owner,
                                          const std::string& address) {
  auto stored = load_slot_mode(app, slot, Interaction::Never);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return *stored && (*stored)->user.sub == owner && (*stored)->resource == address;
}

// The signed-in identity, which must be the expected owner's.
std::expected<Identity, std::string> expected_identity(const app::AppHandle& app, const std::string& owner) {
  auto stored = load_slot_mode(app, kUserSlot, Interaction::Never);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored || (*stored)->user.sub != owner) return fail(kAccountChangedText);
  return (*stored)->user;
}

asio::awaitable<CommandReply> connect_ostrel_permission(const CommandCall& call, const Args& args) {
  const app::AppHandle& app = call.app;
  std::string kind = args.text("kind");
  std::string owner = args.text("expectedOwner");
  auto purpose = grant(addresses(app), kind);
  if (!purpose) co_return std::unexpected(std::move(purpose.error()));

  // The tools grant needs no browser when the service offers it silently.
  if (kind == "tools") {
    auto provisioned = co_await provision_tools_grant(app, owner, true);
    if (provisioned) {
      auto identity = expected_identity(app, owner);
      if (!identity) co_return std::unexpected(std::move(identity.error()));
      co_return to_json(*identity);
    }
    if (provisioned.error().fault == ToolsGrantFault::Other) {
      co_return std::unexpected(std::move(provisioned.error().text));
    }
  }

  auto& connections = app.state<permission_connect::PermissionConnectState>();
  std::string request_id;
  if (auto given = args.optional_text("requestId")) {
    request_id = std::move(*given);
  } else {
    auto fresh = uuid::random();
    if (!fresh) co_return fail(kNoRandomText);
    request_id = uuid::hyphenated(*fresh);
  }
  auto attempt = permission_connect::begin(connections, request_id, owner, kind);
  if (!attempt) co_return std::unexpected(std::move(attempt.error()));

  // The flow may outlive this command when the watcher ends first, so it
  // holds copies of everything it uses.
  std::function<asio::awaitable<std::expected<Identity, std::string>>()> flow =
      [app = call.app, granted = *purpose, owner, attempt = *attempt]()
      -> asio::awaitable<std::expected<Identity, std::string>> {
    GrantConnection c;
    c.slot = granted.slot;
    c.resource = granted.resource;
    c.scope = granted.scope;
    c.expected_owner = owner;
    c.attempt = attempt;
    co_return co_await connect_grant(app, std::move(c));
  };
  auto result = co_await permission_connect::run<Identity>(*attempt, flow);
  permission_connect::finish(connections, request_id);
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return to_json(*result);
}

CommandReply cancel_ostrel_permission(const CommandCall& call, const Args& args) {
  auto& connections = call.app.state<permission_connect::PermissionConnectState>();
  permission_connect::cancel(connections, args.text("requestId"), args.text("expectedOwner"));
  return json::Json(nullptr);
}

asio::awaitable<CommandReply> permission_status_command(const CommandCall& call, const Args& args) {
  std::string owner = args.text("expectedOwner");
  auto status = co_await ostrel_permission_status(call.app, owner);
  if (!status) co_return std::unexpected(std::move(status.error()));
  co_return std::move(*status);
}

}  // namespace

Async<json::Json> ostrel_permission_status(app::AppHandle app, std::string owner) {
  auto held = co_await app.state<AccountState>().account_lock.lock();
  auto user = load_slot_mode(app, kUserSlot, Interaction::Never);
  if (!user) co_return std::unexpected(std::move(user.error()));
  if (!*user || (*user)->user.sub != owner) co_return fail(kAccountChangedText);

  ServiceAddresses a = addresses(app);
  json::Json status = json::Json::object();
  status["owner"] = owner;
  bool built_in = tools_built_in(*user, owner);
  status["toolsBuiltIn"] = built_in;
  if (built_in) {
    status["contactSync"] = true;
  } else {
    auto tools = load_slot_mode(app, "ostrel-tools", Interaction::Never);
    if (!tools) co_return std::unexpected(std::move(tools.error()));
    const auto& t = *tools;
    status["contactSync"] =
        t && t->user.sub == owner && t->resource == a.tool_endpoint() && contact_sync_scopes(t->granted_scopes);
  }

  // Each key reads its slot; the first slot that cannot be read ends it all.
  struct Held {
    const char* key;
    const char* slot;
    std::string address;
  };
  const Held held_keys[] = {
      {"archive", "ostrel-archive", a.api_base()},
      {"toolsReady", "ostrel-tools", a.tool_endpoint()},
      {"goals", "ostrel-goals", a.tool_endpoint()},
      {"qa", "ostrel-qa", a.personal_tool_endpoint()},
      {"social", "ostrel-social", a.api_base()},
  };
  for (const auto& h : held_keys) {
    auto ready = held_for(app, h.slot, owner, h.address);
    if (!ready) co_return std::unexpected(std::move(ready.error()));
    status[h.key] = *ready;
  }
  status["tools"] = built_in || status["toolsReady"].get<bool>();
  using Ready = std::expected<bool, std::string> (*)(const app::AppHandle&, std::string_view);
  const std::pair<const char*, Ready> scoped[] = {
      {"interactions", interaction_grant_ready},
      {"mail", mail_grant_ready},
      {"messages", messages_grant_ready},
      {"avatars", avatars_grant_ready},
  };
  for (const auto& [key, ready_test] : scoped) {
    auto ready = ready_test(app, owner);
    if (!ready) co_return std::unexpected(std::move(ready.error()));
    status[key] = *ready;
  }
  co_return status;
}

void register_permission_commands(app::CommandTable& table) {
  table.serve("connect_ostrel_permission", app::AsyncBody(connect_ostrel_permission));
  table.serve("cancel_ostrel_permission", app::SyncBody(cancel_ostrel_permission));
  table.serve("ostrel_permission_status", app::AsyncBody(permission_status_command));
}

}  // namespace ostrel::ostrel_account
