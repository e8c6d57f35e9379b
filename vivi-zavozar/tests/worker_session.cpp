#include "worker_session.h"

#include <algorithm>
#include <stdexcept>

#include <gtest/gtest.h>

namespace ostrel::worker::testing {

using json::Json;

namespace {

// Every test store is keyed with the key of `handshake()`.
constexpr unsigned char kTestKeyByte = 7;

}  // namespace

std::vector<Json> run_replies(const TempStore& store, const std::vector<Json>& actions) {
  std::string input = handshake();
  for (std::size_t i = 0; i < actions.size(); ++i) input += request(std::to_string(i + 1), actions[i]);
  auto run = run_worker({store.db()}, input);
  EXPECT_EQ(run.exit_status, 0) << run.error;
  auto lines = run.lines();
  std::vector<Json> replies;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto line = json::parse_strict(lines[i]);
    EXPECT_TRUE(line.has_value()) << lines[i];
    replies.push_back(line ? std::move(*line) : Json());
  }
  EXPECT_EQ(replies.size(), actions.size());
  replies.resize(actions.size());
  return replies;
}

std::vector<Reply> run_actions(const TempStore& store, const std::vector<Json>& actions) {
  std::vector<Reply> replies;
  for (auto& line : run_replies(store, actions)) {
    Reply reply;
    if (line.is_null()) {
      reply.error = "no reply";
    } else if (line.contains("error")) {
      reply.error = line.at("error").get<std::string>();
    } else {
      reply.result = line.at("result");
    }
    replies.push_back(std::move(reply));
  }
  return replies;
}

Reply run_action(const TempStore& store, const Json& action) { return run_actions(store, {action}).at(0); }

sqlite::Database open_store_directly(const TempStore& store) {
  auto db = sqlite::Database::open(store.db(), sqlite::OpenMode::ReadWrite);
  EXPECT_TRUE(db.has_value());
  Bytes key(32, kTestKeyByte);
  EXPECT_TRUE(db->key_raw(key));
  return std::move(*db);
}

std::vector<Json> StoreSession::run(const std::vector<Json>& actions) { return run_replies(store_, actions); }

Json StoreSession::call(const Json& action) { return run({action}).front(); }

Json StoreSession::result(const Json& action) {
  Json reply = call(action);
  EXPECT_TRUE(reply.contains("result")) << action.dump() << " -> " << reply.dump();
  return reply.contains("result") ? reply["result"] : Json();
}

std::string StoreSession::error(const Json& action) {
  Json reply = call(action);
  return reply.contains("error") ? reply["error"].get<std::string>() : std::string();
}

Replica StoreSession::open_directly() {
  StoreKey key;
  key.fill(kTestKeyByte);
  auto replica = Replica::open(store_.db(), kOwner, key);
  if (!replica) throw std::runtime_error("store did not open");
  return std::move(*replica);
}

std::vector<Json> answers(StoreSession& store, const std::vector<Json>& actions) {
  std::vector<Json> out;
  for (auto& reply : store.run(actions)) {
    out.push_back(reply.contains("result") ? reply["result"] : Json{{"error", reply["error"]}});
  }
  return out;
}

std::vector<Json> session(const std::vector<Json>& actions) {
  StoreSession store;
  return answers(store, actions);
}

Json answer(const Json& action) { return session({action}).front(); }

Json error(const char* name) { return Json{{"error", name}}; }

std::string numbered(std::string_view prefix, long long n) {
  std::string out(prefix);
  out += std::to_string(n);
  return out;
}

Json contact(const std::string& id, const std::string& name, Json extra) {
  extra["id"] = id;
  extra["name"] = name;
  return extra;
}

Json event(const std::string& id, const std::string& title, const std::string& day, Json extra) {
  extra["id"] = id;
  extra["title"] = title;
  extra["event_date"] = day;
  return extra;
}

namespace {

Json scan(StoreSession& session, const char* prefix, const std::vector<Json>& records, std::size_t page,
          std::int64_t fetched_at, std::int64_t started_at) {
  std::vector<Json> actions{{{"command", std::string(prefix) + "_begin"}, {"as_of", "snap"}, {"started_at", started_at}}};
  Json cursor = nullptr;
  std::size_t at = 0;
  do {
    std::size_t end = std::min(records.size(), at + page);
    Json items = std::vector<Json>(records.begin() + static_cast<std::ptrdiff_t>(at), records.begin() + static_cast<std::ptrdiff_t>(end));
    Json next = end < records.size() ? records[end - 1]["id"] : Json(nullptr);
    actions.push_back({{"command", std::string(prefix) + "_apply"},
                       {"as_of", "snap"},
                       {"cursor", cursor},
                       {"next_cursor", next},
                       {"items", items},
                       {"fetched_at", fetched_at}});
    cursor = next;
    at = end;
  } while (at < records.size());
  auto replies = session.run(actions);
  for (const auto& reply : replies) EXPECT_TRUE(reply.contains("result")) << reply.dump();
  return replies.back().value("result", Json());
}

}  // namespace

Json scan_contacts(StoreSession& session, const std::vector<Json>& records, std::size_t page, std::int64_t fetched_at) {
  return scan(session, "contacts", records, page, fetched_at, 1);
}

Json scan_events(StoreSession& session, const std::vector<Json>& records, std::size_t page, std::int64_t fetched_at,
                 std::int64_t started_at) {
  return scan(session, "event_history", records, page, fetched_at, started_at);
}

}  // namespace ostrel::worker::testing
