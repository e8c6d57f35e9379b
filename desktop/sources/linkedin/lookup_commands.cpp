// `linkedin_status`, `linkedin_profile_match` and `linkedin_contact_messages`:
// reads of the store that change nothing and take no LinkedIn lock.
#include "desktop/account/owner_guard.h"
#include "desktop/app/arguments.h"
#include "desktop/shell/linkedin_profile_key.h"
#include "desktop/sources/linkedin/export_text.h"
#include "desktop/sources/linkedin/linkedin_commands.h"
#include "desktop/sources/linkedin/match_plan.h"
#include "desktop/sources/linkedin/replica.h"

namespace ostrel::linkedin {

namespace {

using json::Json;
using boost::asio::awaitable;

awaitable<app::CommandReply> status(const app::CommandCall& call, const app::Args& args) {
  const std::string owner = args.text("expectedOwner");
  auto generation = co_await ostrel_account::owner_generation(call.app, owner);
  if (!generation) co_return std::unexpected(generation.error());
  Json empty = Json::object();
  auto result = co_await replica(call.app, owner, *generation, "messages_count", std::move(empty));
  if (!result) co_return std::unexpected(result.error());
  co_return std::move(*result);
}

awaitable<app::CommandReply> profile_match(const app::CommandCall& call, const app::Args& args) {
  const std::string owner = args.text("expectedOwner");
  auto generation = co_await ostrel_account::owner_generation(call.app, owner);
  if (!generation) co_return std::unexpected(generation.error());
  auto key = profile_key(args.text("profile"));
  if (!key || !key->starts_with("in/")) co_return std::unexpected(std::string(kNotProfileText));
  Json empty = Json::object();
  auto directory = co_await replica(call.app, owner, *generation, "directory", std::move(empty));
  if (!directory) co_return std::unexpected(directory.error());
  Connection connection;
  connection.name = clean(args.text("name"));
  connection.profile_key = *key;
  Plan result = plan({connection}, *directory);
  Json answer{{"profileKey", *key}, {"basis", "new"}};
  if (result.rows.empty()) co_return answer;
  const PlanMatch& target = result.rows.back().target;
  if (target.kind == PlanMatch::Kind::Linked || target.kind == PlanMatch::Kind::Name) {
    auto name = person_name(*directory, target.person_id);
    answer["basis"] = target.kind == PlanMatch::Kind::Linked ? "linked" : "name";
    answer["person"] = Json{{"id", target.person_id}, {"name", name ? Json(*name) : Json(nullptr)}};
  } else if (target.kind == PlanMatch::Kind::Conflict) {
    answer["basis"] = "ambiguous";
    answer["reason"] = target.reason;
  }
  co_return answer;
}

awaitable<app::CommandReply> contact_messages(const app::CommandCall& call, const app::Args& args) {
  const std::string owner = args.text("expectedOwner");
  auto generation = co_await ostrel_account::owner_generation(call.app, owner);
  if (!generation) co_return std::unexpected(generation.error());
  Json request{{"personId", args.text("personId")}};
  auto result = co_await replica(call.app, owner, *generation, "messages_for", std::move(request));
  if (!result) co_return std::unexpected(result.error());
  co_return std::move(*result);
}

}  // namespace

void register_lookup_commands(app::CommandTable& table) {
  table.serve("linkedin_status", app::AsyncBody(status));
  table.serve("linkedin_profile_match", app::AsyncBody(profile_match));
  table.serve("linkedin_contact_messages", app::AsyncBody(contact_messages));
}

void register_commands(app::CommandTable& table) {
  register_lookup_commands(table);
  register_preview_command(table);
  register_import_commands(table);
  register_save_command(table);
}

}  // namespace ostrel::linkedin
