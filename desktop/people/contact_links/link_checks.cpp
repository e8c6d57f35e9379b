#include "desktop/people/contact_links/link_checks.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "desktop/account/owner_guard.h"
#include "desktop/data/action_validation.h"
#include "desktop/data/tool_calls.h"
#include "desktop/sources/interaction_sync/communication_keys.h"
#include "desktop/sources/interaction_sync/interaction_records.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/sources/message_archive/archive_state.h"

namespace ostrel::contact_links {

namespace {

using json::Json;
using interaction_sync::member;
using interaction_sync::string_member;

constexpr std::size_t kShortPrefixBytes = 6;  // "phone:" and "email:"

bool is_source(std::string_view source) {
  return source == "signal" || source == "messages" || source == "whatsapp" || source == "telegram";
}

bool is_true(const Json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

// A handle as an address book may write it, reduced to what identifies it.
std::string normal_form(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if (c == '\t' || c == ' ' || c == '(' || c == ')' || c == '-' || c == '.') continue;
    kept.push_back(c);
  }
  return recent_interactions::unicode_lower(kept);
}

std::string lowered_handle(std::string_view handle) {
  while (handle.starts_with('@')) handle.remove_prefix(1);
  return recent_interactions::unicode_lower(handle);
}

}  // namespace

std::expected<std::string, std::string> checked(std::string_view source, std::string_view peer) {
  if (!is_source(source)) return std::unexpected(std::string(kChooseSourceText));
  auto key = recent_interactions::link_key(peer);
  if (!key) return std::unexpected(std::string(kNoLinkKeyText));
  if (!cloud_account(source, *key)) return std::unexpected(std::string(kCannotLinkText));
  return std::move(*key);
}

std::optional<CloudAccount> cloud_account(std::string_view source, std::string_view key) {
  std::optional<std::string_view> handle;
  if (key.size() < kShortPrefixBytes) return std::nullopt;
  for (std::string_view prefix : {"phone:", "email:", "whatsapp-lid:", "signal:", "telegram:user:"}) {
    if (key.starts_with(prefix)) {
      handle = key.substr(prefix.size());
      break;
    }
  }
  if (!handle) return std::nullopt;
  std::string_view scheme = key.substr(0, key.find(':'));
  if ((scheme == "signal" && source != "signal") || (scheme == "telegram" && source != "telegram") ||
      (scheme == "whatsapp-lid" && source != "whatsapp")) {
    return std::nullopt;
  }
  std::string text(*handle);
  if (source == "messages") return CloudAccount{"other", "iMessage", text};
  if (source == "whatsapp") return CloudAccount{"whatsapp", std::nullopt, text};
  if (source == "signal") return CloudAccount{"other", "Signal", text};
  if (source == "telegram") return CloudAccount{"other", "Telegram", text};
  return std::nullopt;
}

std::optional<Json> data_of(const Json& reply) {
  if (const Json* structured = member(reply, "structuredContent"); structured != nullptr && structured->is_object()) {
    return *structured;
  }
  const Json* content = member(reply, "content");
  if (content == nullptr || !content->is_array()) return std::nullopt;
  for (const Json& item : *content) {
    const std::string* text = string_member(item, "text");
    if (text == nullptr) continue;
    if (auto parsed = json::parse_strict(*text)) return std::move(*parsed);
  }
  return std::nullopt;
}

std::expected<Json, std::string> confirmed_receipt(const Json& reply, std::string_view operation,
                                                   std::string_view platform, std::string_view handle,
                                                   const std::optional<std::string>& expected) {
  auto data = data_of(reply);
  if (!data) return std::unexpected(std::string(kUnreadableReplyText));
  const Json* ok = member(*data, "ok");
  const Json* error = member(*data, "error");
  if (is_true(member(reply, "isError")) || (ok != nullptr && !is_true(ok)) || (error != nullptr && !error->is_null())) {
    return std::unexpected(ostrel_data::tool_failure(*data));
  }
  if (operation == "save") {
    const Json* account = member(*data, "account");
    const std::string* got_platform = account ? string_member(*account, "platform") : nullptr;
    const std::string* got_handle = account ? string_member(*account, "handle") : nullptr;
    const std::string* id = account ? string_member(*account, "id") : nullptr;
    bool confirmed = got_platform != nullptr && *got_platform == platform && got_handle != nullptr &&
                     lowered_handle(*got_handle) == recent_interactions::unicode_lower(handle) && id != nullptr &&
                     ostrel_data::parses_as_uuid(*id) && (!expected || *id == *expected);
    if (!confirmed) return std::unexpected(std::string(kDifferentAccountText));
    return std::move(*data);
  }
  const std::string* account_id = string_member(*data, "account_id");
  bool same = account_id != nullptr ? expected && *account_id == *expected : !expected;
  if (!is_true(member(*data, "removed")) || !same) return std::unexpected(std::string(kRemovalUnconfirmedText));
  return std::move(*data);
}

HandlePlan handle_plan(const Json& contact, std::string_view key, bool replace_confirmed) {
  if (key.size() < kShortPrefixBytes) return HandleUnsupported{};
  std::string field, list;
  if (key.starts_with("phone:")) {
    field = "phone", list = "phones";
  } else if (key.starts_with("email:")) {
    field = "email", list = "emails";
  } else {
    return HandleUnsupported{};
  }
  std::string value(key.substr(kShortPrefixBytes));
  const std::string wanted = normal_form(value);

  const std::string* primary = string_member(contact, field);
  std::vector<std::string_view> candidates;
  if (primary != nullptr) candidates.push_back(recent_interactions::trim_white(*primary));
  if (const Json* methods = member(contact, "contact_methods")) {
    if (const Json* listed = member(*methods, list); listed != nullptr && listed->is_array()) {
      for (const Json& item : *listed) {
        if (item.is_string()) candidates.push_back(recent_interactions::trim_white(item.get_ref<const std::string&>()));
      }
    }
  }
  for (std::string_view candidate : candidates) {
    if (!candidate.empty() && normal_form(candidate) == wanted) return HandlePresent{};
  }
  std::string_view current = primary != nullptr ? recent_interactions::trim_white(*primary) : std::string_view();
  if (!current.empty() && !replace_confirmed) return HandleConfirmReplace{value, std::string(current), field};
  return HandleSet{value, field};
}

std::vector<ArchiveThread> archive_threads(std::string_view source, std::string_view peer, std::string_view key) {
  std::set<ArchiveThread> threads;
  if (source == "messages") threads.emplace("imessage", peer);
  if (source == "whatsapp") threads.emplace("whatsapp", peer);
  if (source == "telegram") threads.emplace("telegram", peer);
  if (key.starts_with("phone:")) {
    std::string phone(key.substr(kShortPrefixBytes));
    threads.emplace("imessage", phone);
    threads.emplace("whatsapp", phone);
    if (!phone.empty()) {
      threads.emplace("whatsapp", phone.substr(1) + std::string(recent_interactions::kWhatsAppPersonalSuffix));
    }
  }
  if (key.starts_with("email:")) threads.emplace("imessage", key.substr(kShortPrefixBytes));
  return {threads.begin(), threads.end()};
}

boost::asio::awaitable<void> relink_archive(app::AppHandle app, std::string owner, std::uint64_t generation,
                                            std::string source, std::string thread, std::optional<std::string> person) {
  Json action = {{"command", "archive_relink"},
                 {"source", std::move(source)},
                 {"peer", std::move(thread)},
                 {"person_id", person ? Json(*person) : Json(nullptr)},
                 {"now", unix_seconds()}};
  auto reply = co_await local_store::request(app, generation, std::move(owner), std::move(action));
  if (reply && is_true(member(*reply, "queued"))) {
    app.state<message_archive::MessageArchiveState>().sync_now.exchange(true);
  }
}

boost::asio::awaitable<std::expected<std::uint64_t, std::string>> owner_generation(app::AppHandle app,
                                                                                   std::string expected_owner) {
  co_return co_await ostrel_account::owner_generation(std::move(app), std::move(expected_owner));
}

std::optional<std::string> text_of(const Json& object, std::string_view name) {
  const std::string* text = string_member(object, name);
  return text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
}

bool resumes_pending(const Json& pending, std::string_view operation, const std::optional<std::string>& person_id) {
  if (operation == "retry") return true;
  const std::string* pending_operation = string_member(pending, "operation");
  if (pending_operation == nullptr || *pending_operation != operation) return false;
  if (operation != "save") return true;
  const std::string* pending_person = string_member(pending, "personId");
  return pending_person != nullptr ? person_id && *person_id == *pending_person : !person_id;
}

std::string link_tool(bool saving) { return saving ? "set_person_account" : "remove_person_account"; }

std::int64_t unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace ostrel::contact_links
