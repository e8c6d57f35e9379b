#include "desktop/replies/face_queue/queue_core.h"

#include "core/crypto.h"
#include "core/uuid.h"
#include "desktop/account/owner_guard.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/replies/auto_reply/clock.h"
#include "desktop/replies/message_actions/thread_reads.h"
#include "desktop/replies/reply_drafts/prompt.h"

namespace ostrel::face_queue {

namespace asio = boost::asio;

std::int64_t now_seconds() { return auto_reply::local_clock().now; }

Async<JsonResult> store(app::AppHandle app, std::string owner, std::uint64_t generation, std::string operation,
                        Json args) {
  Json action{{"command", "face_queue"}, {"operation", std::move(operation)}, {"args", std::move(args)},
              {"now", now_seconds()}};
  co_return co_await local_store::request(std::move(app), generation, std::move(owner), std::move(action));
}

Async<std::expected<std::vector<reply_drafts::Message>, std::string>> messages(app::AppHandle app, std::string owner,
                                                                              std::string peer) {
  auto lines = co_await message_actions::draft_thread(std::move(app), std::move(owner), "messages", std::move(peer),
                                                      kThreadLimit);
  if (!lines) co_return std::unexpected(std::move(lines.error()));
  std::vector<reply_drafts::Message> conversation;
  conversation.reserve(lines->size());
  for (auto& line : *lines) conversation.push_back({std::move(line.text), line.at, line.sent});
  co_return reply_drafts::bound(std::move(conversation));
}

std::string conversation_hash(const std::vector<reply_drafts::Message>& conversation) {
  Json rows = Json::array();
  for (const auto& m : conversation) rows.push_back(Json::array({m.mine, m.at, m.text}));
  return crypto::sha256_hex(json::dump(rows));
}

std::expected<std::string, std::string> new_id() {
  auto id = uuid::random();
  if (!id) return std::unexpected(std::move(id.error()));
  return uuid::hyphenated(*id);
}

void announce(const app::AppHandle& app, const std::string& owner) {
  try {
    app.emit(kFaceActivityEvent, Json{{"owner", owner}});
  } catch (const std::exception&) {
  }
}

Async<std::expected<std::string, std::string>> record_result(app::AppHandle app, std::string owner,
                                                             std::uint64_t generation, std::string face,
                                                             std::string thread_id, std::string peer,
                                                             std::int64_t revision, const Json& draft,
                                                             std::string turn_hash, bool background) {
  auto id = new_id();
  if (!id) co_return std::unexpected(std::move(id.error()));
  Json facts = Json::array();
  if (draft.is_object() && draft.contains("facts") && draft["facts"].is_array()) {
    for (const auto& fact : draft["facts"]) {
      if (fact.is_object() && fact.contains("id") && fact["id"].is_string()) facts.push_back(fact["id"]);
    }
  }
  Json record{{"id", *id},
              {"face", face},
              {"threadId", thread_id},
              {"peer", peer},
              {"revision", revision},
              {"decision", draft.is_object() ? draft.value("decision", Json()) : Json()},
              {"factIds", std::move(facts)},
              {"background", background},
              {"turnHash", turn_hash}};
  Json action{{"command", "face_activity"}, {"operation", "record"}, {"args", std::move(record)}, {"now", now_seconds()}};
  auto recorded = co_await local_store::request(app, generation, owner, std::move(action));
  if (!recorded) co_return std::unexpected(std::move(recorded.error()));
  announce(app, owner);
  co_return std::move(*id);
}

Async<std::expected<void, std::string>> persist(app::AppHandle app, std::string owner, std::uint64_t generation,
                                                Json drafted, bool background) {
  Json args{{"draft", std::move(drafted)}, {"background", background}, {"notify", background}};
  auto saved = co_await store(app, owner, generation, "save", std::move(args));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  announce(app, owner);
  co_return std::expected<void, std::string>();
}

Json pending_entries(const Json& candidates) {
  Json items = Json::array();
  const Json listed = candidates.is_object() ? candidates.value("items", Json()) : Json();
  if (!listed.is_array()) return items;
  for (const auto& entry : listed) {
    if (!entry.is_object()) continue;
    const Json turn = entry.value("turnHash", Json());
    if (turn.is_null() || turn == entry.value("wrappedHash", Json())) continue;
    items.push_back({{"face", entry.value("face", Json())},
                     {"peer", entry.value("peer", Json())},
                     {"threadId", entry.value("threadId", Json())},
                     {"revision", entry.value("revision", Json())}});
  }
  return items;
}

namespace {

Async<JsonResult> clone_face_pending(app::AppHandle app, std::string owner) {
  auto generation = co_await ostrel_account::owner_generation(app, owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  Json no_args = Json::object();
  auto candidates = co_await store(app, owner, *generation, "candidates", std::move(no_args));
  if (!candidates) co_return std::unexpected(std::move(candidates.error()));
  co_return Json{{"owner", owner}, {"items", pending_entries(*candidates)}};
}

}  // namespace

void register_core_commands(app::CommandTable& table) {
  table.serve("clone_face_pending",
              app::AsyncBody([](const app::CommandCall& call, const app::Args& args) -> Async<app::CommandReply> {
                auto result = co_await clone_face_pending(call.app, args.text("expectedOwner"));
                if (!result) co_return std::unexpected(std::move(result.error()));
                co_return app::CommandValue(std::move(*result));
              }));
}

}  // namespace ostrel::face_queue
