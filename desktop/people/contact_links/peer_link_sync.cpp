#include "desktop/people/contact_links/peer_link_sync.h"

#include "desktop/app/events.h"
#include "desktop/people/contact_links/link_checks.h"
#include "desktop/data/tool_calls.h"
#include "desktop/sources/interaction_sync/communication_keys.h"
#include "desktop/sources/interaction_sync/interaction_records.h"
#include "desktop/local_store/store_bridge.h"

namespace ostrel::contact_links {

namespace {

namespace asio = boost::asio;
using json::Json;
using interaction_sync::member;
using interaction_sync::string_member;

Result fail(std::string_view text) { return std::unexpected(std::string(text)); }

bool well_formed_person(const std::string& id) {
  return !id.empty() && id.size() <= kMaxPersonIdBytes && recent_interactions::trim_white(id).size() == id.size();
}

// The worker requests of one command, all under its owner and generation.
struct Road {
  app::AppHandle app;
  std::string owner;
  std::uint64_t generation = 0;

  asio::awaitable<Result> store(Json action) const {
    co_return co_await local_store::request(app, generation, owner, std::move(action));
  }
  asio::awaitable<Result> record(const std::string& key, std::optional<Json> value) const {
    co_return co_await sync_state(app, owner, generation, key, std::move(value));
  }
};

Json get_action(const std::string& key) {
  return {{"command", "peer_contact_link"}, {"link_key", key}, {"operation", "get"}};
}

// What both the change and the read start from: the conversation's key, the
// owner's road, the local link and the key's sync record (null when none).
struct Opened {
  std::string key;
  Road road;
  Json local;
  Json record;
};

asio::awaitable<std::expected<Opened, std::string>> open_link(app::AppHandle app, std::string expected_owner,
                                                              std::string source, std::string peer) {
  auto key = checked(source, peer);
  if (!key) co_return std::unexpected(std::move(key.error()));
  auto generation = co_await owner_generation(app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  Opened opened;
  opened.key = std::move(*key);
  opened.road = Road{app, std::move(expected_owner), *generation};
  auto local = co_await opened.road.store(get_action(opened.key));
  if (!local) co_return std::unexpected(std::move(local.error()));
  auto record = co_await opened.road.record(opened.key, std::nullopt);
  if (!record) co_return std::unexpected(std::move(record.error()));
  opened.local = std::move(*local);
  opened.record = std::move(*record);
  co_return opened;
}

// Relinks the conversation's archived threads to whom its key now matches.
asio::awaitable<void> relink_threads(const Road& road, const std::string& source, const std::string& peer,
                                     const std::string& key) {
  Json ask = {{"command", "contact_matches"}, {"kind", "communication"}, {"keys", {key}},
              {"instagram_ids", Json::array()}};
  auto matches = co_await road.store(std::move(ask));
  if (!matches) co_return;
  Json row = {{"peer", peer}};
  const std::string* found = interaction_sync::person_for(row, source, *matches);
  std::optional<std::string> person = found ? std::optional<std::string>(*found) : std::nullopt;
  for (auto& [archive_source, thread] : archive_threads(source, peer, key)) {
    co_await relink_archive(road.app, road.owner, road.generation, archive_source, thread, person);
  }
}

}  // namespace

asio::awaitable<Result> sync_peer_contact_link(app::AppHandle app, std::string expected_owner, std::string source,
                                               std::string peer, std::string operation,
                                               std::optional<std::string> person_id) {
  // 1. One save at a time, taken before any check.
  auto& state = app.state<PeerLinkState>();
  if (!state.lock.try_lock()) co_return fail(kBusyText);
  app::AsyncLock::Guard held(&state.lock);

  // 2. The action.
  if (operation != "save" && operation != "unlink" && operation != "retry") co_return fail(kUnsupportedActionText);
  // 3-6. The key, the owner, the local link and the sync record.
  auto opened = co_await open_link(app, expected_owner, source, peer);
  if (!opened) co_return fail(opened.error());
  const std::string* key = &opened->key;
  const Road& road = opened->road;
  const Json* local = &opened->local;
  Json record = std::move(opened->record);
  const Json* stored_pending = member(record, "pending");
  Json pending = stored_pending != nullptr && stored_pending->is_object() ? *stored_pending : Json();

  if (pending.is_object()) {
    // 7. A request is pending: only it may go on.
    if (!resumes_pending(pending, operation, person_id)) co_return fail(kFinishPendingText);
  } else {
    // 8. A new request.
    auto account_id = text_of(record, "accountId");
    if (operation == "retry") co_return fail(kNothingToRetryText);
    if (operation == "save") {
      if (!person_id) co_return fail(kChooseContactText);
      if (!well_formed_person(*person_id)) co_return fail(kChooseSavedContactText);
      if (account_id && text_of(record, "personId") != person_id) co_return fail(kRemoveExistingText);
    } else if (const Json* link = member(*local, "link"); (link == nullptr || link->is_null()) && !account_id) {
      co_return fail(kNotLinkedText);
    }
    auto id = local_store::request_id();
    if (!id) co_return fail(id.error());
    pending = {{"id", *id},     {"operation", operation},
               {"personId", person_id ? Json(*person_id) : Json(nullptr)},
               {"source", source}, {"peer", peer}, {"phase", "cloud"}};
    if (!record.is_object()) record = Json::object();
    record["pending"] = pending;
    if (auto written = co_await road.record(*key, record); !written) co_return fail(written.error());
  }

  // 9. Resume the request with its own values.
  auto pending_operation = text_of(pending, "operation");
  if (!pending_operation) co_return fail(kInvalidPendingLinkText);
  const std::string link_source = text_of(pending, "source").value_or(source);
  const std::string link_peer = text_of(pending, "peer").value_or(peer);
  auto account = cloud_account(link_source, *key);
  if (!account) co_return fail(kInvalidPendingLinkText);
  const bool saving = *pending_operation == "save";
  const Json pending_person = pending.contains("personId") ? pending["personId"] : Json(nullptr);

  // 10. The cloud step, until its reply is confirmed.
  if (text_of(pending, "phase") == "cloud") {
    auto account_id = text_of(record, "accountId");
    if (saving || account_id) {
      Json arguments;
      if (saving) {
        arguments = {{"person_id", pending_person}, {"platform", account->platform}, {"kind", "personal"},
                     {"handle", account->handle}};
        if (account->label) arguments["label"] = *account->label;
        if (account_id) arguments["account_id"] = *account_id;
      } else {
        arguments = {{"account_id", *account_id}};
      }
      auto request = text_of(pending, "id");
      if (!request) co_return fail(kInvalidPendingRequestText);
      arguments["request_id"] = *request;
      auto reply = co_await ostrel_data::mcp(std::move(arguments), app, expected_owner, *request,
                                             link_tool(saving));
      if (!reply) co_return fail(reply.error());
      auto data = confirmed_receipt(*reply, *pending_operation, account->platform, account->handle, account_id);
      if (!data) co_return fail(data.error());
      if (saving) {
        record["accountId"] = (*data)["account"]["id"];
        record["personId"] = pending_person;
      }
    }
    pending["phase"] = "local";
    record["pending"] = pending;
    if (auto written = co_await road.record(*key, record); !written) co_return fail(written.error());
  }

  // 11. The local link.
  Json write = {{"command", "peer_contact_link"},
                {"link_key", *key},
                {"operation", *pending_operation},
                {"source", link_source},
                {"peer", link_peer},
                {"person_id", pending_person.is_string() ? pending_person : Json(nullptr)}};
  auto linked = co_await road.store(std::move(write));
  if (!linked) {
    co_return fail(linked.error() == local_store::kOperationFailedText ? std::string(kLocalSaveFailedText)
                                                                       : linked.error());
  }

  // 12. The request is done.
  if (*pending_operation == "unlink") {
    record = Json::object();
  } else {
    record["pending"] = nullptr;
  }
  if (auto written = co_await road.record(*key, record); !written) co_return fail(written.error());

  // 13-15. Archive, interface, answer.
  co_await relink_threads(road, link_source, link_peer, *key);
  Json changed = {{"owner", expected_owner}};
  app.emit(app::events::kContactsChanged, changed);
  const Json* link = member(*linked, "link");
  co_return Json{{"link", link != nullptr ? *link : Json(nullptr)}, {"sync", record}, {"linkKey", *key}};
}

asio::awaitable<Result> peer_contact_link(app::AppHandle app, std::string expected_owner, std::string source,
                                          std::string peer) {
  auto opened = co_await open_link(app, expected_owner, source, peer);
  if (!opened) co_return fail(opened.error());
  Json reply = opened->local.is_object() ? std::move(opened->local) : Json::object();
  reply["sync"] = std::move(opened->record);
  reply["linkKey"] = opened->key;
  co_return reply;
}

asio::awaitable<Result> sync_state(app::AppHandle app, std::string owner, std::uint64_t generation,
                                   std::string link_key, std::optional<Json> record) {
  Json action = {{"command", "peer_link_sync"}, {"link_key", std::move(link_key)},
                 {"value", record ? std::move(*record) : Json(nullptr)}};
  co_return co_await local_store::request(app, generation, std::move(owner), std::move(action));
}

}  // namespace ostrel::contact_links
