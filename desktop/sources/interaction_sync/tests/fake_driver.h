// A driver that answers from scripts and remembers everything it was asked:
// worker commands by name (a handler per command, "{}" when none), upload
// answers in turn (Accepted once they run out), and fixed time, liveness and
// permission.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "desktop/sources/interaction_sync/driver.h"

namespace ostrel::interaction_sync::testing {

class FakeDriver : public Driver {
 public:
  using Handler = std::function<JsonResult(const json::Json&)>;

  Task<SourceRead> read_source(std::string source) override {
    reads.push_back(source);
    co_return source_read;
  }
  Task<Done> refresh_contacts() override {
    ++refreshes;
    co_return refresh_answer;
  }
  Task<PostResult> post(json::Json records) override {
    posts.push_back(std::move(records));
    if (post_answers.empty()) co_return post::Accepted{};
    PostResult next = post_answers.front();
    post_answers.pop_front();
    co_return next;
  }
  Task<JsonResult> store(json::Json command) override {
    commands.push_back(command);
    if (on_store) on_store(command);
    auto it = handlers.find(command.value("command", ""));
    if (it == handlers.end()) co_return json::Json::object();
    co_return it->second(command);
  }
  Task<std::expected<bool, std::string>> grant_ready() override { co_return grant; }
  Task<std::optional<json::Json>> reply_states(std::string name) override {
    reply_reads.push_back(name);
    co_return cloud_replies;
  }
  Task<std::expected<WriteAnswer, std::string>> post_reply(json::Json body) override {
    reply_posts.push_back(std::move(body));
    if (reply_answers.empty()) co_return WriteAnswer{200};
    auto next = reply_answers.front();
    reply_answers.pop_front();
    co_return next;
  }
  std::int64_t now() override { return clock; }
  bool live() override { return is_live(); }
  bool allowed(std::string_view) override { return is_allowed; }

  // The commands sent with this name, in order.
  std::vector<json::Json> sent(std::string_view name) const {
    std::vector<json::Json> out;
    for (const auto& c : commands) {
      if (c.value("command", "") == name) out.push_back(c);
    }
    return out;
  }

  SourceRead source_read = read::Rows{json::Json{{"schemaVersion", 2}, {"source", "messages"}, {"rows", json::Json::array()}}};
  Done refresh_answer;
  std::expected<bool, std::string> grant = true;
  std::optional<json::Json> cloud_replies;
  std::deque<PostResult> post_answers;
  std::deque<std::expected<WriteAnswer, std::string>> reply_answers;
  std::map<std::string, Handler> handlers;
  std::function<void(const json::Json&)> on_store;
  std::function<bool()> is_live = [] { return true; };
  bool is_allowed = true;
  std::int64_t clock = 1'800'000'000;

  std::vector<std::string> reads;
  int refreshes = 0;
  std::vector<json::Json> posts;
  std::vector<json::Json> commands;
  std::vector<std::string> reply_reads;
  std::vector<json::Json> reply_posts;
};

}  // namespace ostrel::interaction_sync::testing
