#include "desktop/people/instagram_links/link_receipts.h"

#include "desktop/people/contact_links/link_checks.h"
#include "desktop/data/tool_calls.h"
#include "desktop/people/instagram_links/neighbour_seams.h"
#include "desktop/sources/interaction_sync/communication_keys.h"
#include "desktop/sources/interaction_sync/interaction_records.h"
#include "desktop/local_store/store_bridge.h"

namespace ostrel::instagram_links {

namespace {

namespace asio = boost::asio;
using json::Json;
using interaction_sync::member;
using interaction_sync::string_member;

constexpr char kPlatform[] = "instagram";

bool is_true(const Json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

// One `content` item in the older attribution form.
bool legacy_item(const Json& item) {
  const std::string* text = string_member(item, "text");
  auto parsed = json::parse_strict(text != nullptr ? *text : std::string());
  if (!parsed || !is_true(member(*parsed, "ok"))) return false;
  const Json* provenance = member(*parsed, "provenance");
  const std::string* channel = provenance != nullptr ? string_member(*provenance, "channel") : nullptr;
  if (channel == nullptr || *channel != "mcp_connector") return false;
  const Json* account = member(*parsed, "account");
  if (account == nullptr || !account->is_object()) return false;
  if (const Json* platform = member(*account, "platform"); platform != nullptr && !platform->is_null()) return false;
  const Json* attributed = member(*provenance, "account");
  return attributed != nullptr && *attributed == *account;
}

}  // namespace

Receipt confirmed_receipt(const Json& reply, std::string_view operation, std::string_view username,
                          const std::optional<std::string>& expected) {
  auto payload = contact_links::confirmed_receipt(reply, operation, kPlatform, username, expected);
  if (!payload || operation == "save") return payload;
  const std::string* platform = string_member(*payload, "platform");
  if (platform == nullptr || *platform != kPlatform) {
    return std::unexpected(std::string(contact_links::kRemovalUnconfirmedText));
  }
  return payload;
}

bool has_legacy_attribution_receipt(const Json& reply) {
  const Json* content = member(reply, "content");
  if (is_true(member(reply, "isError")) || content == nullptr || !content->is_array()) return false;
  for (const Json& item : *content) {
    if (legacy_item(item)) return true;
  }
  return false;
}

Receipt readback_account(const Json& reply, std::string_view person_id, std::string_view username,
                         const std::optional<std::string>& expected) {
  if (is_true(member(reply, "isError"))) return std::unexpected(std::string(kVerifyFailedText));
  auto payload = contact_links::data_of(reply);
  if (!payload) return std::unexpected(std::string(kVerifyUnreadableText));
  const Json* found = nullptr;
  const Json* people = member(*payload, "people");
  if (people != nullptr && people->is_array()) {
    for (const Json& person : *people) {
      const std::string* id = string_member(person, "id");
      const Json* accounts = member(person, "accounts");
      if (id == nullptr || *id != person_id || accounts == nullptr || !accounts->is_array()) continue;
      for (const Json& account : *accounts) {
        const std::string* kind = string_member(account, "kind");
        if (kind == nullptr || *kind != "personal") continue;
        Json alone = {{"structuredContent", {{"account", account}}}};
        if (!confirmed_receipt(alone, "save", username, expected)) continue;
        if (found != nullptr) return std::unexpected(std::string(kSeveralAccountsText));
        found = &account;
      }
    }
  }
  if (found == nullptr) return std::unexpected(std::string(kNotVerifiedText));
  return Json{{"account", *found}};
}

asio::awaitable<Receipt> verify_legacy_save(app::AppHandle app, std::string owner, std::string person_id,
                                            std::string username, std::optional<std::string> expected) {
  auto contact = co_await read_desktop_contact(app, owner, person_id);
  if (!contact) co_return std::unexpected(contact.error());
  const Json* data = member(*contact, "data");
  const Json* person = data != nullptr ? member(*data, "person") : nullptr;
  const std::string* name = person != nullptr ? string_member(*person, "name") : nullptr;
  if (name == nullptr || recent_interactions::trim_white(*name).empty()) {
    co_return std::unexpected(std::string(kRefreshContactText));
  }
  auto request = local_store::request_id();
  if (!request) co_return std::unexpected(request.error());
  Json arguments = {{"query", recent_interactions::first_chars(*name, kReadbackQueryChars)},
                    {"limit", kReadbackLimit},
                    {"include_notes", false}};
  auto reply = co_await ostrel_data::mcp(std::move(arguments), app, owner, *request, "get_people");
  if (!reply) co_return std::unexpected(reply.error());
  co_return readback_account(*reply, person_id, username, expected);
}

}  // namespace ostrel::instagram_links
