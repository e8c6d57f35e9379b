#include "desktop/people/contact_links/contact_add_handle.h"

#include "desktop/account/owner_guard.h"
#include "desktop/app/events.h"
#include "desktop/people/contact_links/link_checks.h"
#include "desktop/data/tool_calls.h"
#include "desktop/sources/interaction_sync/interaction_records.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/sign_in/account_pages.h"

namespace ostrel::contact_links {

namespace {

namespace asio = boost::asio;
using json::Json;
using interaction_sync::member;
using interaction_sync::string_member;

Result account_changed() { return std::unexpected(std::string(ostrel_account::kAccountChangedText)); }

Json not_saved(const std::string& field) { return {{"status", "not_saved"}, {"field", field}}; }

}  // namespace

bool handle_saved(const Json& reply, std::string_view field) {
  auto data = data_of(reply);
  if (!data) return false;
  const Json* is_error = member(reply, "isError");
  if (is_error != nullptr && is_error->is_boolean() && is_error->get<bool>()) return false;
  if (const Json* error = member(*data, "error"); error != nullptr && !error->is_null()) return false;
  // A refusal given only as `ok: false` is a refusal too.
  if (const Json* ok = member(*data, "ok"); ok != nullptr && !(ok->is_boolean() && ok->get<bool>())) return false;
  if (const Json* refused = member(*data, "not_applied"); refused != nullptr && refused->is_array()) {
    for (const Json& name : *refused) {
      if (name.is_string() && name.get_ref<const std::string&>() == field) return false;
    }
  }
  return true;
}

asio::awaitable<Result> contact_add_handle(app::AppHandle app, std::string expected_owner, std::string person_id,
                                           std::string source, std::string peer, bool replace) {
  auto key = checked(source, peer);
  if (!key) co_return std::unexpected(key.error());
  auto generation = co_await owner_generation(app, expected_owner);
  if (!generation) co_return std::unexpected(generation.error());

  auto detail = co_await ostrel_account::read_contact_detail(app, person_id);
  if (!detail) co_return std::unexpected(detail.error());
  const std::string* owner = string_member(*detail, "owner");
  const Json* data = member(*detail, "data");
  const Json* contact = data != nullptr ? member(*data, "person") : nullptr;
  const std::string* id = contact != nullptr ? string_member(*contact, "id") : nullptr;
  if (owner == nullptr || *owner != expected_owner || id == nullptr || *id != person_id ||
      ostrel_account::account_generation(app) != *generation) {
    co_return account_changed();
  }

  HandlePlan plan = handle_plan(*contact, *key, replace);
  if (std::holds_alternative<HandlePresent>(plan)) co_return Json{{"status", "present"}};
  if (std::holds_alternative<HandleUnsupported>(plan)) co_return Json{{"status", "unsupported"}};
  if (auto* confirm = std::get_if<HandleConfirmReplace>(&plan)) {
    co_return Json{{"status", "confirm_replace"}, {"field", confirm->field}, {"value", confirm->value},
                   {"current", confirm->current}};
  }
  const auto& set = std::get<HandleSet>(plan);
  auto request = local_store::request_id();
  if (!request) co_return not_saved(set.field);
  Json arguments = {{"person_id", person_id}, {"request_id", *request}, {set.field, set.value}};
  if (const std::string* version = string_member(*contact, "updated_at")) arguments["expected_updated_at"] = *version;
  auto reply = co_await ostrel_data::mcp(std::move(arguments), app, expected_owner, *request, "update_person");
  if (!reply || !handle_saved(*reply, set.field)) co_return not_saved(set.field);
  Json changed = {{"owner", expected_owner}};
  app.emit(app::events::kContactsChanged, changed);
  co_return Json{{"status", "added"}, {"field", set.field}, {"value", set.value}};
}

}  // namespace ostrel::contact_links
