#include "store_session.h"

#include <gtest/gtest.h>

namespace ostrel::worker::testing {

using json::Json;

std::vector<Json> StoreSession::run(const std::vector<Json>& actions) {
  std::string input = handshake();
  for (std::size_t i = 0; i < actions.size(); ++i) input += request(std::to_string(i), actions[i]);
  auto worker = run_worker({store_.db()}, input);
  EXPECT_EQ(worker.exit_status, 0) << worker.error;
  std::vector<Json> replies;
  auto lines = worker.lines();
  for (std::size_t i = 1; i < lines.size(); ++i) replies.push_back(Json::parse(lines[i]));
  EXPECT_EQ(replies.size(), actions.size());
  replies.resize(actions.size());
  return replies;
}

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
  key.fill(7);  // the key of `handshake()`
  auto replica = Replica::open(store_.db(), kOwner, key);
  if (!replica) throw std::runtime_error("store did not open");
  return std::move(*replica);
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
