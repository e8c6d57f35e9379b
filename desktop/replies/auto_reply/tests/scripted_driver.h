// A scripted auto-reply driver: an in-memory worker that keeps the
// snapshot and applies the engine's operations to it, conversations whose
// times, activity and messages the test sets, drafts and model answers
// given in order, and a record of every call.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/replies/auto_reply/engine.h"

namespace ostrel::auto_reply::testing {

using json::Json;

struct Shown {
  std::string item;
  NotificationText text;
  bool needs_owner = false;
};

struct Conversation {
  std::optional<Times> times = Times{};
  std::string activity = "a1";
  std::vector<Message> messages;
  // Activity tokens handed out in turn after the first reads (a changing
  // conversation); empty: always `activity`.
  std::deque<std::string> next_activity;
  int reads = 0;
  std::function<void(Conversation&)> on_read;  // runs at each read of the messages
};

class ScriptedDriver : public AutoDriver {
 public:
  Json state;
  std::map<std::string, Conversation> conversations;
  std::vector<Owed> owed_list;
  std::vector<std::pair<std::string, Json>> calls;  // worker operations, in order
  std::map<std::string, Json> answers;              // a fixed worker answer per operation
  std::set<std::string> failing_ops;                // operations the worker refuses
  std::deque<Result<Draft>> drafts;
  std::deque<Result<Draft>> mission_drafts;
  std::optional<Result<ModelReply>> check_reply =
      ModelReply{R"({"factual_claim":false,"commitment":false,"sensitive":false,"reason":""})", std::nullopt, false};
  bool check_stalls = false;
  int checks = 0;
  std::string send_outcome = "submitted";
  std::vector<std::string> sent;
  std::set<std::string> failures;
  Clock clock{1'000'000, 600};
  bool is_paused = false, readable = true, sendable = true, busy = false;
  std::function<void()> on_draft;  // runs while the reply is being drafted
  std::vector<Shown> shown;
  std::vector<std::string> withdrawn;
  std::vector<std::string> saved;
  int next_id = 0;
  Limits lim;
  std::vector<std::vector<std::string>> batches;  // the peers of each times_of read

  ScriptedDriver() {
    state = Json{{"settings",
                  {{"enabled", true}, {"delayMinutes", 5}, {"dailyCap", 10}, {"quietStart", 1380}, {"quietEnd", 480},
                   {"signature", true}}},
                 {"people", Json::array()},
                 {"items", Json::array()},
                 {"sent24h", 0}};
    lim.second_check = std::chrono::milliseconds(200);
  }

  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.first);
    return out;
  }
  std::vector<Json> args_of(const std::string& op) const {
    std::vector<Json> out;
    for (const auto& c : calls) {
      if (c.first == op) out.push_back(c.second);
    }
    return out;
  }
  Json* item(const std::string& id) {
    for (auto& i : state["items"]) {
      if (i["id"] == id) return &i;
    }
    return nullptr;
  }

  awaitable<Result<Json>> store(std::string operation, Json args) override {
    calls.emplace_back(operation, args);
    if (failing_ops.contains(operation)) co_return std::unexpected("worker refused " + operation);
    if (auto it = answers.find(operation); it != answers.end()) co_return it->second;
    if (operation == "state") co_return state;
    if (operation == "authority") co_return Json{{"allowed", true}};
    if (operation == "shadow_claim") co_return Json{{"claimed", true}};
    if (operation == "shadow_current") co_return Json{{"current", true}};
    if (operation == "resolve" || operation == "finish") {
      if (Json* i = item(args["id"].get<std::string>())) (*i)["state"] = args["state"];
      co_return Json::object();
    }
    if (operation == "reschedule") {
      if (Json* i = item(args["id"].get<std::string>())) (*i)["dueAt"] = args["dueAt"];
      co_return Json::object();
    }
    if (operation == "claim") {
      Json* i = item(args["id"].get<std::string>());
      if (i == nullptr || (*i)["state"] != "held") co_return Json{{"claimed", false}, {"reason", "not_held"}};
      (*i)["state"] = "sending";
      (*i)["claimedAt"] = clock.now;
      co_return Json{{"claimed", true}};
    }
    if (operation == "enqueue") {
      Json stored = args;
      stored.erase("signature");
      stored.erase("missionId");
      stored["forced"] = false;
      state["items"].push_back(stored);
      co_return Json{{"inserted", true}, {"item", stored}};
    }
    co_return Json::object();
  }

  awaitable<Result<std::vector<Owed>>> owed() override { co_return owed_list; }

  awaitable<Result<void>> save_draft(std::string peer, Draft) override {
    saved.push_back(peer);
    co_return Result<void>{};
  }

  awaitable<Result<Times>> times(std::string peer) override {
    auto& c = conversations[peer];
    if (!c.times) co_return std::unexpected(std::string("Conversation check stopped"));
    co_return *c.times;
  }

  awaitable<Result<PeerTimes>> times_of(std::vector<std::string> peers) override {
    batches.push_back(peers);
    co_return co_await AutoDriver::times_of(std::move(peers));
  }

  awaitable<Result<std::string>> activity(std::string peer) override {
    auto& c = conversations[peer];
    if (!c.next_activity.empty()) {
      std::string next = c.next_activity.front();
      c.next_activity.pop_front();
      co_return next;
    }
    co_return c.activity;
  }

  awaitable<Result<std::vector<Message>>> messages(std::string peer) override {
    auto& c = conversations[peer];
    ++c.reads;
    if (c.on_read) c.on_read(c);
    co_return c.messages;
  }

  awaitable<Result<ModelReply>> check(std::string) override {
    ++checks;
    if (check_stalls) {
      boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
      co_await wait.async_wait(boost::asio::use_awaitable);
    }
    co_return *check_reply;
  }

  awaitable<std::string> send(Item item) override {
    sent.push_back(item.id);
    co_return send_outcome;
  }

  awaitable<Result<Draft>> mission_draft(missions::Mission, std::vector<Message>) override {
    if (mission_drafts.empty()) co_return std::unexpected(std::string("no draft scripted"));
    auto d = mission_drafts.front();
    mission_drafts.pop_front();
    co_return d;
  }

  awaitable<Result<Draft>> draft_with_origin(std::string, std::string, std::vector<Message>, bool) override {
    if (on_draft) on_draft();
    if (drafts.empty()) co_return std::unexpected(std::string("no draft scripted"));
    auto d = drafts.front();
    drafts.pop_front();
    co_return d;
  }

  bool failed_before(const std::string& key) override { return failures.contains(key); }
  void remember_failure(const std::string& key) override { failures.insert(key); }
  Clock countdown_clock() override { return clock; }
  bool can_read() override { return readable; }
  bool can_send() override { return sendable; }
  bool paused() override { return is_paused; }
  bool confirmation_busy() override { return busy; }
  void notify(const std::string& item, const NotificationText& text, bool needs_owner) override {
    shown.push_back({item, text, needs_owner});
  }
  void withdraw(const std::string& item) override { withdrawn.push_back(item); }
  Result<std::string> new_id() override {
    char buf[40];
    std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", ++next_id);
    return std::string(buf);
  }
  const Limits& limits() const override { return lim; }
};

template <typename T>
T run(awaitable<T> task) {
  boost::asio::io_context io;
  std::optional<T> out;
  std::exception_ptr failure;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    failure = e;
    if (!e) out.emplace(std::move(value));
  });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

}  // namespace ostrel::auto_reply::testing
