#include "desktop/assistant/ai_usage/usage_commands.h"

#include <algorithm>
#include <memory>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/account/transports.h"
#include "desktop/assistant/ai_usage/failover.h"
#include "desktop/assistant/ai_usage/usage_limits.h"
#include "desktop/assistant/ai_usage/usage_service.h"

namespace ostrel::ai_usage {
namespace {

namespace asio = boost::asio;
namespace usage = ostrel_ai_usage;
using json::Json;
using usage::Store;
using Reply = asio::awaitable<app::CommandReply>;

constexpr std::string_view kCommandRuntimes[] = {"claude_code", "cursor", "codex", "local"};
constexpr std::string_view kReasons[] = {"unavailable", "limit_error_midturn", "exhausted_precheck"};
constexpr std::int64_t kDefaultDays = 30;
constexpr auto kBlockWithoutReset = std::chrono::hours(1);

bool known_runtime(std::string_view runtime) {
  return std::find(std::begin(kCommandRuntimes), std::end(kCommandRuntimes), runtime) != std::end(kCommandRuntimes);
}

app::CommandReply reply(Outcome<Json> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return std::move(*outcome);
}

// One store operation on the blocking pool; a job that ends without a
// result is "AI usage is unavailable".
using Operation = std::function<Outcome<Json>(Store&)>;

// The caller names `operation` before awaiting: it stays in the caller's
// frame while the job runs.
asio::awaitable<Outcome<Json>> on_store(app::AppHandle app, const Operation& operation) {
  auto job = [app, &operation] { return with_store(app, operation); };
  try {
    co_return co_await app.runtime().blocking(std::move(job));
  } catch (const std::exception&) {
    co_return std::unexpected(kUnavailableText);
  }
}

Outcome<Json> done(usage::Done result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return Json(nullptr);
}

Reply usage_summary(const app::CommandCall& call, const app::Args& args) {
  if (args.optional_flag("refreshNow").value_or(false)) {
    auto refreshed = co_await refresh(call.app);
    if (!refreshed) co_return std::unexpected(std::move(refreshed.error()));
  }
  const std::int64_t days =
      args.has("days") ? std::clamp<std::int64_t>(args.int64("days"), 1, usage::kMaxSummaryDays) : kDefaultDays;
  const Operation op = [days](Store& store) -> Outcome<Json> { return usage::summary(store, days); };
  co_return reply(co_await on_store(call.app, op));
}

Reply usage_sync(const app::CommandCall& call, const app::Args& args) {
  const std::string owner = args.text("expectedOwner");
  const auto today = usage::local_date(usage::now_utc());
  std::shared_ptr<usage::CloudBatch> batch;
  const Operation build = [owner, today, &batch](Store& store) -> Outcome<Json> {
    auto made = store.cloud_batch(owner, today);
    if (!made) return std::unexpected(std::move(made.error()));
    if (*made) batch = std::make_shared<usage::CloudBatch>(std::move(**made));
    return Json(nullptr);
  };
  if (auto built = co_await on_store(call.app, build); !built) co_return std::unexpected(std::move(built.error()));
  if (!batch) co_return Json{{"status", "unchanged"}};
  for (std::size_t start = 0; start < batch->days.size(); start += kSyncChunk) {
    Json chunk = Json::array();
    const std::size_t end = std::min(batch->days.size(), start + kSyncChunk);
    for (std::size_t i = start; i < end; ++i) chunk.push_back(usage::to_json(batch->days[i]));
    std::optional<Json> body = Json{{"deviceId", batch->device_id}, {"days", std::move(chunk)}};
    auto sent = co_await ostrel_account::desktop_sync(call.app, owner, kSyncPath, kSyncLabel, std::move(body));
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    if (!*sent) co_return Json{{"status", "unavailable"}};
  }
  const std::string digest = batch->digest;
  const Operation mark = [owner, digest](Store& store) { return done(store.mark_cloud_synced(owner, digest)); };
  if (auto marked = co_await on_store(call.app, mark); !marked) co_return std::unexpected(std::move(marked.error()));
  co_return Json{{"status", "ok"}, {"rows", batch->days.size()}};
}

// Where one live check's result meets the command that waits for it: the
// worker hands it over on the command's strand and wakes the wait.
struct CheckMeeting {
  explicit CheckMeeting(asio::any_io_executor executor) : timer(executor) {}
  asio::steady_timer timer;
  std::optional<usage::LiveCheck> check;
  bool finished = false;
};

std::optional<usage::LiveCheck> check_on_store(const app::AppHandle& app, const std::string& runtime) {
  const auto& home = app.options().home;
  if (!home) return std::nullopt;
  std::optional<usage::LiveCheck> check;
  auto checked = with_store(app, [&](Store& store) -> Outcome<Json> {
    (void)usage::refresh_runtime(usage::Paths::from_home(*home), store, runtime);
    check = usage::live_check(store, runtime, usage::now_utc());
    return Json(nullptr);
  });
  if (!checked) return std::nullopt;
  return check;
}

// Runs one check on the blocking pool and hands its result to the waiting
// command on that command's strand.
asio::awaitable<void> run_check(app::AppHandle app, std::string runtime, std::shared_ptr<CheckMeeting> meeting,
                                asio::any_io_executor executor) {
  std::optional<usage::LiveCheck> check;
  auto work = [&app, &runtime] { return check_on_store(app, runtime); };
  try {
    check = co_await app.runtime().blocking(std::move(work));
  } catch (const std::exception&) {
    check.reset();
  }
  app.state<AiUsageState>().checking = false;
  asio::post(executor, [meeting, check] {
    meeting->check = check;
    meeting->finished = true;
    meeting->timer.cancel();
  });
}

Reply usage_check(const app::CommandCall& call, const app::Args& args) {
  const std::string runtime = runtime_alias(args.text("runtime"));
  if (!known_runtime(runtime)) co_return std::unexpected(kUnknownRuntimeText);
  auto& state = call.app.state<AiUsageState>();
  // A check that outlived its wait still holds a blocking thread while it
  // waits for the store; another one meanwhile answers at once instead of
  // queueing behind it.
  if (state.checking.exchange(true)) co_return check_result(runtime, std::nullopt);
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto meeting = std::make_shared<CheckMeeting>(executor);
  meeting->timer.expires_after(state.waits.check);
  call.app.runtime().spawn(run_check(call.app, runtime, meeting, executor));
  boost::system::error_code ignored;
  co_await meeting->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  co_return check_result(runtime, meeting->finished ? meeting->check : std::nullopt);
}

Reply failover_plan(const app::CommandCall& call, const app::Args& args) {
  auto request = usage::failover::read_request(args.at("request"));
  if (!request) co_return std::unexpected(kInvalidRequestText);
  request->requested = runtime_alias(request->requested);
  for (auto& r : request->runnable) r = runtime_alias(r);
  if (request->phase == usage::failover::Phase::Mid) {
    const std::string error = args.optional_text("errorText").value_or("");
    if (!usage::limits::is_usage_limit_error(error))
      co_return Json{{"action", "keep"}, {"from", request->requested}};
    const auto now = usage::now_utc();
    const auto until = usage::limits::parse_reset(error, now).value_or(now + kBlockWithoutReset);
    const Operation block = [runtime = request->requested, until, now](Store& store) {
      return done(store.block(runtime, usage::format_rfc3339(until), usage::format_rfc3339(now)));
    };
    if (auto blocked = co_await on_store(call.app, block); !blocked) co_return std::unexpected(std::move(blocked.error()));
  }
  const Operation planned = [request = *request](Store& store) -> Outcome<Json> {
    const auto now = usage::now_utc();
    const auto plan = usage::failover::plan(request, store.statuses(now), store.order(), now);
    if (plan.action == "switch" && plan.to && plan.reason) {
      if (auto recorded = store.record_event(event(plan.from, *plan.to, *plan.reason, "auto_silent", plan.privacy_class));
          !recorded)
        return std::unexpected(std::move(recorded.error()));
    }
    return usage::failover::to_json(plan);
  };
  co_return reply(co_await on_store(call.app, planned));
}

Reply failover_order(const app::CommandCall& call, const app::Args& args) {
  const Json& given = args.at("order");
  if (given.size() > kMaxOrderEntries) co_return std::unexpected(kShorterOrderText);
  std::vector<std::string> order;
  for (const auto& entry : given) order.push_back(entry.get<std::string>());
  const Operation save = [order](Store& store) -> Outcome<Json> {
    auto saved = store.set_order(order);
    if (!saved) return std::unexpected(std::move(saved.error()));
    return Json(*saved);
  };
  co_return reply(co_await on_store(call.app, save));
}

Reply failover_record(const app::CommandCall& call, const app::Args& args) {
  const std::string from = runtime_alias(args.text("from"));
  const std::string to = runtime_alias(args.text("to"));
  const std::string reason = args.text("reason");
  if (!known_runtime(from) || !known_runtime(to) ||
      std::find(std::begin(kReasons), std::end(kReasons), reason) == std::end(kReasons))
    co_return std::unexpected(kInvalidRecordText);
  const std::string privacy = from == "local" ? usage::failover::kSensitiveLocalOnly : usage::failover::kNormal;
  const Operation record = [=](Store& store) { return done(store.record_event(event(from, to, reason, "user_confirmed", privacy))); };
  co_return reply(co_await on_store(call.app, record));
}

Reply failover_succeeded(const app::CommandCall& call, const app::Args& args) {
  const std::string runtime = runtime_alias(args.text("runtime"));
  if (!known_runtime(runtime)) co_return std::unexpected(kUnknownRuntimeText);
  const Operation clear = [runtime](Store& store) { return done(store.clear_block(runtime)); };
  co_return reply(co_await on_store(call.app, clear));
}

}  // namespace

void register_commands(app::CommandTable& table) {
  table.serve("ostrel_ai_usage", app::AsyncBody(usage_summary));
  table.serve("ostrel_ai_usage_sync", app::AsyncBody(usage_sync));
  table.serve("ostrel_ai_usage_check", app::AsyncBody(usage_check));
  table.serve("ostrel_ai_failover_plan", app::AsyncBody(failover_plan));
  table.serve("ostrel_ai_failover_order", app::AsyncBody(failover_order));
  table.serve("ostrel_ai_failover_record", app::AsyncBody(failover_record));
  table.serve("ostrel_ai_failover_succeeded", app::AsyncBody(failover_succeeded));
}

}  // namespace ostrel::ai_usage
