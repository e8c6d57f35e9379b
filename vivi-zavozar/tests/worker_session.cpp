#include "worker_session.h"

#include <gtest/gtest.h>

namespace ostrel::worker::testing {

std::string numbered(std::string prefix, long long number) {
  prefix += std::to_string(number);
  return prefix;
}

std::vector<Reply> run_actions(const TempStore& store, const std::vector<json::Json>& actions) {
  std::string input = handshake();
  for (std::size_t i = 0; i < actions.size(); ++i) input += request(std::to_string(i + 1), actions[i]);
  auto run = run_worker({store.db()}, input);
  EXPECT_EQ(run.exit_status, 0) << run.error;
  auto lines = run.lines();
  std::vector<Reply> replies;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto line = json::parse_strict(lines[i]);
    EXPECT_TRUE(line.has_value()) << lines[i];
    if (!line) continue;
    Reply reply;
    if (line->contains("error")) {
      reply.error = line->at("error").get<std::string>();
    } else {
      reply.result = line->at("result");
    }
    replies.push_back(std::move(reply));
  }
  EXPECT_EQ(replies.size(), actions.size());
  replies.resize(actions.size(), Reply{nullptr, "no reply"});
  return replies;
}

Reply run_action(const TempStore& store, const json::Json& action) { return run_actions(store, {action}).at(0); }

sqlite::Database open_store_directly(const TempStore& store) {
  auto db = sqlite::Database::open(store.db(), sqlite::OpenMode::ReadWrite);
  EXPECT_TRUE(db.has_value());
  Bytes key(32, 7);  // the key of `handshake()`
  EXPECT_TRUE(db->key_raw(key));
  return std::move(*db);
}

}  // namespace ostrel::worker::testing
