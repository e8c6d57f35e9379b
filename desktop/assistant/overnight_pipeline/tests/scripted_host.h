// A host that answers from a script and records what the run asked, with a
// small stand-in of the worker's overnight store: checkpoints keep their
// items by source and key, and `overnight_items` reads them back.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "desktop/assistant/overnight_pipeline/pipeline.h"

namespace ostrel::overnight::pipeline::testing {

using json::Json;

inline constexpr std::int64_t kNow = 1'740'830'400;  // 2025-03-01T12:00:00Z

class ScriptedHost : public Host {
 public:
  // Overrides of the store by command; a missing one uses the stand-in.
  std::map<std::string, std::function<StoreAnswer(const Json&)>> answers;
  std::vector<Json> sent;  // every store action, in order
  std::map<std::pair<std::string, std::string>, Json> staged;  // (source, key) → item

  std::int64_t clock = kNow;
  std::chrono::year_month_day day{std::chrono::year{2025}, std::chrono::month{3}, std::chrono::day{1}};
  std::set<std::string, std::less<>> denied;
  bool cancel = false;
  std::function<void()> on_local;  // runs before each model answer

  std::map<std::string, std::deque<std::expected<MessageBatch, std::string>>> pages;
  std::vector<std::pair<std::string, std::int64_t>> reads;  // (source, after)
  std::map<std::string, std::string> contact_names;
  std::deque<std::expected<ModelReply, std::string>> replies;  // then `default_reply`
  std::expected<ModelReply, std::string> default_reply = ModelReply{R"({"verdict":"keep","summary":"Noted"})", false};
  std::vector<std::string> prompts;
  StoreAnswer gmail_result = Json{{"content", Json::array()}};
  std::vector<Json> gmail_arguments;
  std::expected<std::vector<Json>, std::string> calendar_rows = std::vector<Json>{};
  StoreAnswer photo_summary = Json{{"count", 0}, {"places", Json::array()}};
  std::optional<std::string> briefing;
  std::vector<std::string> frontier_prompts;

  Awaitable<StoreAnswer> store(Json action) override {
    sent.push_back(action);
    const std::string command = action.value("command", "");
    if (auto it = answers.find(command); it != answers.end()) co_return it->second(action);
    if (command == "overnight_begin") co_return Json{{"run", {{"id", "run-1"}}}, {"cursors", Json::object()}};
    if (command == "overnight_checkpoint") {
      for (const auto& item : action["items"]) staged[{item.value("source", ""), item.value("key", "")}] = item;
      co_return Json::object();
    }
    if (command == "overnight_items") {
      Json items = Json::array();
      for (const auto& [key, item] : staged) items.push_back(item);
      co_return Json{{"items", items}};
    }
    if (command == "overnight_digest") co_return Json{{"digest", nullptr}};
    if (command == "reply_list") co_return Json{{"items", Json::array()}};
    if (command == "cached_context") co_return Json{{"snapshot", nullptr}};
    if (command == "source_snapshot") co_return Json{{"snapshot", {{"rows", Json::array()}}}};
    co_return Json::object();
  }
  std::int64_t now() override { return clock; }
  std::chrono::year_month_day today() override { return day; }
  bool allowed(std::string_view source) override { return !denied.contains(source); }
  bool cancelled() override { return cancel; }
  Awaitable<std::expected<MessageBatch, std::string>> read_messages(std::string source, std::int64_t after,
                                                                     std::int64_t) override {
    reads.emplace_back(source, after);
    auto& queue = pages[source];
    if (queue.empty()) co_return MessageBatch{{}, after, false};
    auto page = queue.front();
    queue.pop_front();
    co_return page;
  }
  Awaitable<std::map<std::string, std::string>> names(std::vector<std::string> peers) override {
    std::map<std::string, std::string> out;
    for (const auto& peer : peers) {
      if (auto it = contact_names.find(peer); it != contact_names.end()) out.insert(*it);
    }
    co_return out;
  }
  Awaitable<std::expected<ModelReply, std::string>> local(std::string prompt) override {
    prompts.push_back(prompt);
    if (on_local) on_local();
    if (replies.empty()) co_return default_reply;
    auto reply = replies.front();
    replies.pop_front();
    co_return reply;
  }
  Awaitable<StoreAnswer> gmail(Json arguments) override {
    gmail_arguments.push_back(arguments);
    co_return gmail_result;
  }
  Awaitable<std::expected<std::vector<Json>, std::string>> calendar(std::string, std::string) override {
    co_return calendar_rows;
  }
  Awaitable<StoreAnswer> photos(std::int64_t, std::int64_t) override { co_return photo_summary; }
  Awaitable<std::optional<std::string>> frontier(std::string prompt) override {
    frontier_prompts.push_back(prompt);
    co_return briefing;
  }
  std::string model() override { return "gemma4:12b"; }

  // The actions sent with `command`, in order.
  std::vector<Json> sent_of(std::string_view command) const {
    std::vector<Json> out;
    for (const auto& action : sent) {
      if (action.value("command", "") == command) out.push_back(action);
    }
    return out;
  }
  std::vector<Json> checkpoints_of(std::string_view source) const {
    std::vector<Json> out;
    for (const auto& action : sent_of("overnight_checkpoint")) {
      if (action["source"] == source) out.push_back(action);
    }
    return out;
  }
};

// Settings with only the named sources switched on.
inline RunSettings only(std::initializer_list<std::string> on) {
  RunSettings settings;
  for (const char* source : {"calendar", "messages", "whatsapp", "gmail", "instagram", "photos"}) {
    settings.sources[source] = false;
  }
  for (const auto& source : on) settings.sources[source] = true;
  return settings;
}

inline std::expected<Outcome, std::string> run_on(ScriptedHost& host, RunSettings settings) {
  boost::asio::io_context context;
  auto done = boost::asio::co_spawn(context, run(host, std::move(settings), "run-1", "manual"), boost::asio::use_future);
  context.run();
  return done.get();
}

inline Json row(std::string peer, std::string text, std::int64_t sent_at, std::string direction = "in") {
  return {{"peer", peer}, {"text", text}, {"sentAt", sent_at}, {"direction", direction}};
}

inline std::string model_json(std::string verdict, std::string summary) {
  return R"({"verdict":")" + verdict + R"(","summary":")" + summary + R"("})";
}

}  // namespace ostrel::overnight::pipeline::testing
