// A Gmail tool result read by the overnight run's Gmail stage. Whatever the
// result holds, the stage saves one checkpoint of at most 20 items that the
// worker's item rules accept (mail dates outside the store's range
// included), and a cursor that is absent or a UTC time with the suffix Z no
// later than the stage's now.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "assistant/overnight/overnight_rules.h"
#include "core/json.h"
#include "desktop/assistant/overnight_pipeline/run.h"
#include "fuzz/promise.h"

using namespace ostrel;
using namespace ostrel::overnight::pipeline;
using fuzz::promise;

namespace {

constexpr std::int64_t kNow = 1'740'830'400;

class MailHost final : public Host {
 public:
  explicit MailHost(json::Json result) : result_(std::move(result)) {}
  std::vector<json::Json> checkpoints;

  Awaitable<StoreAnswer> store(json::Json action) override {
    checkpoints.push_back(std::move(action));
    co_return json::Json::object();
  }
  std::int64_t now() override { return kNow; }
  std::chrono::year_month_day today() override {
    return std::chrono::year_month_day{std::chrono::year{2025}, std::chrono::month{3}, std::chrono::day{1}};
  }
  bool allowed(std::string_view) override { return true; }
  bool cancelled() override { return false; }
  Awaitable<std::expected<MessageBatch, std::string>> read_messages(std::string, std::int64_t, std::int64_t) override {
    co_return std::unexpected(std::string("unused"));
  }
  Awaitable<std::map<std::string, std::string>> names(std::vector<std::string>) override {
    co_return std::map<std::string, std::string>{};
  }
  Awaitable<std::expected<ModelReply, std::string>> local(std::string) override {
    // Every other call fails, so both the triaged and the plain item are made.
    if (++calls_ % 2 == 0) co_return std::unexpected(std::string("no answer"));
    co_return ModelReply{R"({"verdict":"keep","summary":"A note","follow_up":true,"deadline":"2025-03-02"})", false};
  }
  Awaitable<StoreAnswer> gmail(json::Json) override { co_return result_; }
  Awaitable<std::expected<std::vector<json::Json>, std::string>> calendar(std::string, std::string) override {
    co_return std::vector<json::Json>{};
  }
  Awaitable<StoreAnswer> photos(std::int64_t, std::int64_t) override { co_return json::Json::object(); }
  Awaitable<std::optional<std::string>> frontier(std::string) override { co_return std::nullopt; }

 private:
  json::Json result_;
  int calls_ = 0;
};

Awaitable<StopReason> gmail_stage(Run& run) { co_return co_await run.gmail(std::string("2025-02-28T00:00:00Z")); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = json::parse_strict(fuzz::text_of(data, size));
  if (!parsed) return 0;
  MailHost host(std::move(*parsed));
  Run run(host, "run-1", "2025-03-01");
  boost::asio::io_context context;
  auto done = boost::asio::co_spawn(context, gmail_stage(run), boost::asio::use_future);
  context.run();
  promise(!done.get().has_value(), "the stage stopped the run");
  promise(host.checkpoints.size() == 1, "not exactly one checkpoint");
  const json::Json& saved = host.checkpoints[0];
  const json::Json& items = saved.at("items");
  promise(items.size() <= 20, "more than twenty items");
  for (const auto& item : items) promise(worker::overnight::valid_item(item), "an item the store refuses");
  const auto emails = run.counters().find("emails");
  promise(emails == run.counters().end() ? items.empty() : emails->second == items.size(),
          "the counter is not the items'");
  const json::Json& cursor = saved.at("cursor");
  if (!cursor.is_null()) {
    const std::string text = cursor.get<std::string>();
    auto at = parse_rfc3339(text);
    promise(at && text.back() == 'Z' && rfc3339(*at) == text, "a cursor that is not a Z time");
    promise(*at <= kNow, "the cursor passed now");
  } else {
    promise(saved.at("note").is_string(), "no cursor without a note");
  }
  return 0;
}
