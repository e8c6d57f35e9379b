#include "desktop/people/instagram_links/instagram_link_sync.h"

#include "desktop/account/owner_guard.h"
#include "desktop/app/events.h"
#include "desktop/people/contact_links/link_checks.h"
#include "desktop/people/contact_links/peer_link_sync.h"
#include "desktop/data/action_validation.h"
#include "desktop/data/tool_calls.h"
#include "desktop/people/instagram_links/link_receipts.h"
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
using contact_links::link_tool;
using contact_links::resumes_pending;
using contact_links::text_of;

Result fail(std::string_view text) { return std::unexpected(std::string(text)); }

bool username_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
}

// Relinks the archived Instagram conversation to whom the account now matches.
asio::awaitable<void> relink_conversation(const app::AppHandle& app, const std::string& owner,
                                          std::uint64_t generation, const std::string& instagram_id,
                                          const std::string& username) {
  Json ask = {{"command", "contact_matches"}, {"kind", "instagram"}, {"keys", {username}},
              {"instagram_ids", {instagram_id}}};
  auto matches = co_await local_store::request(app, generation, owner, std::move(ask));
  if (!matches) co_return;
  Json row = {{"peer", instagram_id}, {"name", username}};
  const std::string* found = interaction_sync::person_for(row, "instagram", *matches);
  std::optional<std::string> person;
  if (found != nullptr) person = *found;
  co_await contact_links::relink_archive(app, owner, generation, "instagram", instagram_id, std::move(person));
}

}  // namespace

std::optional<std::string> normalized_username(std::string_view username) {
  std::string_view trimmed = recent_interactions::trim_white(username);
  while (trimmed.starts_with('@')) trimmed.remove_prefix(1);
  std::string lowered = recent_interactions::unicode_lower(trimmed);
  if (lowered.empty() || lowered.size() > kMaxUsernameBytes) return std::nullopt;
  for (char c : lowered) {
    if (!username_byte(c)) return std::nullopt;
  }
  return lowered;
}

asio::awaitable<Result> sync_instagram_contact_link(app::AppHandle app, std::string expected_owner,
                                                    std::string instagram_id, std::string username,
                                                    std::string operation, std::optional<std::string> person_id) {
  // 1-3. The lock, the generation and the local link with its state.
  auto& lock = app.state<LinkSyncState>().lock;
  if (!lock.try_lock()) co_return fail(contact_links::kBusyText);
  app::AsyncLock::Guard held(&lock);
  const std::uint64_t generation = ostrel_account::account_generation(app);
  auto current = co_await instagram_contact_link(app, expected_owner, instagram_id, "get", std::nullopt);
  if (!current) co_return fail(current.error());
  auto store_state = [&](const Json& value) { return sync_state(app, expected_owner, instagram_id, generation, value); };

  // 4. The action and the username.
  auto normalized = normalized_username(username);
  if ((operation != "save" && operation != "retry" && operation != "unlink") || !normalized) {
    co_return fail(kInvalidAccountText);
  }

  // 5-7. Resume the open request, or open one.
  const Json* stored = member(*current, "sync");
  Json state = stored != nullptr ? *stored : Json(nullptr);
  const Json* open = member(state, "pending");
  Json pending = open != nullptr && open->is_object() ? *open : Json();
  if (pending.is_object()) {
    if (!resumes_pending(pending, operation, person_id)) co_return fail(contact_links::kFinishPendingText);
  } else {
    if (operation == "retry") co_return fail(contact_links::kNothingToRetryText);
    if (operation == "save") {
      if (!person_id) co_return fail(contact_links::kChooseContactText);
      if (!ostrel_data::parses_as_uuid(*person_id)) co_return fail(contact_links::kChooseSavedContactText);
      if (text_of(state, "accountId") && text_of(state, "personId") != person_id) co_return fail(kRemoveSharedText);
    }
    auto id = local_store::request_id();
    if (!id) co_return fail(id.error());
    pending = {{"id", *id},
               {"operation", operation},
               {"personId", person_id ? Json(*person_id) : Json(nullptr)},
               {"username", *normalized},
               {"phase", "cloud"}};
    if (!state.is_object()) state = Json::object();
    state["pending"] = pending;
    if (auto written = co_await store_state(state); !written) co_return fail(written.error());
  }

  // 8. The request's own values.
  auto pending_operation = text_of(pending, "operation");
  if (!pending_operation) co_return fail(contact_links::kInvalidPendingLinkText);
  auto pending_username = text_of(pending, "username");
  if (!pending_username) co_return fail(kInvalidPendingAccountText);
  const bool saving = *pending_operation == "save";
  const Json pending_person = pending.contains("personId") ? pending["personId"] : Json(nullptr);

  // 9-10. The cloud step, until its reply is confirmed.
  if (text_of(pending, "phase") == "cloud") {
    auto account_id = text_of(state, "accountId");
    if (saving || account_id) {
      Json arguments;
      if (saving) {
        arguments = {{"person_id", pending_person}, {"platform", "instagram"}, {"kind", "personal"},
                     {"handle", *pending_username}};
        if (account_id) arguments["account_id"] = *account_id;
      } else {
        arguments = {{"account_id", *account_id}};
      }
      auto request = text_of(pending, "id");
      if (!request) co_return fail(contact_links::kInvalidPendingRequestText);
      arguments["request_id"] = *request;
      auto reply = co_await ostrel_data::mcp(std::move(arguments), app, expected_owner, *request,
                                             link_tool(saving));
      if (!reply) co_return fail(reply.error());
      auto receipt = confirmed_receipt(*reply, *pending_operation, *pending_username, account_id);
      if (!receipt && saving && has_legacy_attribution_receipt(*reply)) {
        if (!pending_person.is_string()) co_return fail(kInvalidPendingContactText);
        receipt = co_await verify_legacy_save(app, expected_owner, pending_person.get<std::string>(),
                                              *pending_username, account_id);
      }
      if (!receipt) co_return fail(receipt.error());
      if (saving) {
        state["accountId"] = (*receipt)["account"]["id"];
        state["personId"] = pending_person;
        state["username"] = *pending_username;
      }
    }
    pending["phase"] = "local";
    state["pending"] = pending;
    if (auto written = co_await store_state(state); !written) co_return fail(written.error());
  }

  // 11. The local link.
  std::optional<std::string> link_person;
  if (pending_person.is_string()) link_person = pending_person.get<std::string>();
  auto linked = co_await instagram_contact_link(app, expected_owner, instagram_id, *pending_operation, link_person);
  if (!linked) co_return fail(linked.error());

  // 12. The request is done.
  if (*pending_operation == "unlink") {
    state = Json::object();
  } else {
    state["pending"] = nullptr;
  }
  if (auto written = co_await store_state(state); !written) co_return fail(written.error());

  // 13-16. Archive, interface, avatars, answer.
  co_await relink_conversation(app, expected_owner, generation, instagram_id, *pending_username);
  Json changed = {{"owner", expected_owner}};
  app.emit(app::events::kContactsChanged, changed);
  if (saving) after_instagram_link(app, expected_owner);
  const Json* link = member(*linked, "link");
  co_return Json{{"link", link != nullptr ? *link : Json(nullptr)}, {"sync", state}};
}

asio::awaitable<Result> instagram_contact_link(app::AppHandle app, std::string expected_owner,
                                               std::string instagram_id, std::string operation,
                                               std::optional<std::string> person_id) {
  auto generation = co_await contact_links::owner_generation(app, expected_owner);
  if (!generation) co_return fail(generation.error());
  if (operation != "get" && operation != "save" && operation != "unlink") {
    co_return fail(contact_links::kUnsupportedActionText);
  }
  Json action = {{"command", "instagram_contact_link"},
                 {"instagram_id", instagram_id},
                 {"operation", operation},
                 {"person_id", person_id ? Json(*person_id) : Json(nullptr)}};
  auto reply = co_await local_store::request(app, *generation, expected_owner, std::move(action));
  if (!reply) {
    co_return fail(reply.error() == local_store::kOperationFailedText ? std::string(kLocalLinkFailedText)
                                                                      : reply.error());
  }
  auto state = co_await sync_state(app, expected_owner, instagram_id, *generation, std::nullopt);
  if (!state) co_return fail(state.error());
  Json out = reply->is_object() ? std::move(*reply) : Json::object();
  out["sync"] = std::move(*state);
  if (operation != "get") {
    Json changed = {{"owner", expected_owner}};
    app.emit(app::events::kContactsChanged, changed);
  }
  co_return out;
}

asio::awaitable<Result> sync_state(app::AppHandle app, std::string owner, std::string instagram_id,
                                   std::uint64_t generation, std::optional<Json> value) {
  Json action = {{"command", "instagram_link_sync"}, {"instagram_id", std::move(instagram_id)},
                 {"value", value ? std::move(*value) : Json(nullptr)}};
  co_return co_await local_store::request(app, generation, std::move(owner), std::move(action));
}

}  // namespace ostrel::instagram_links
