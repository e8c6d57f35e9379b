#include "desktop/sources/instagram/worker_run.h"

#include <algorithm>
#include <array>
#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/process.h"
#include "desktop/sources/instagram/session_store.h"

namespace ostrel::instagram {

namespace {

namespace asio = boost::asio;
using process::Clock;
using std::chrono::milliseconds;

constexpr std::array<std::string_view, 14> kSessionActions = {
    "likes",     "inbox",     "verify",     "thread",       "updates",        "send_dm",        "comments",
    "followers", "following", "dm_archive", "interactions", "profile_thread", "profile_people", "inbox_activity"};
constexpr milliseconds kPoll{10};
// A longer time-out than this is no time-out: the deadline would leave the
// clock's range.
constexpr std::uint64_t kLongestTimeout = 100ULL * 365 * 24 * 3600;

std::unexpected<std::string> fail(const char* text) { return std::unexpected(std::string(text)); }

asio::awaitable<void> pause(Clock::duration wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  co_await timer.async_wait(asio::use_awaitable);
}

// Takes what the pipes offer now, without waiting.
void drain(process::Child& child, process::Exchange& exchange) {
  while (child.exchanging()) {
    const std::size_t before = exchange.output.size();
    const std::size_t left = exchange.input.size();
    child.exchange(exchange, milliseconds(0));
    if (exchange.output.size() == before && exchange.input.size() == left) return;
  }
}

}  // namespace

bool session_action(std::string_view action) {
  return std::find(kSessionActions.begin(), kSessionActions.end(), action) != kSessionActions.end();
}

asio::awaitable<RunResult> run(app::AppHandle app, WorkerCommand command, std::uint64_t timeout_seconds) {
  co_return co_await run_with_input(existing_store(app), std::move(command), timeout_seconds, std::nullopt);
}

asio::awaitable<RunResult> run_with_input(std::shared_ptr<session::Store> store, WorkerCommand command,
                                          std::uint64_t timeout_seconds, std::optional<SecretBytes> extra) {
  const auto target = session::worker_target(command.args);
  const bool takes_session = target.action && session_action(*target.action);
  std::optional<std::string> slot;
  SecretBytes line;
  if (takes_session) {
    if (!target.root || !store) co_return fail(session::kSignedOutText);
    slot = store->bound(*target.root);
    if (!slot) co_return fail(session::kSignedOutText);
    auto loaded = store->load_slot(*slot, *target.root);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    if (!loaded->has_value()) co_return fail(session::kSignedOutText);
    std::optional<std::string_view> extra_view;
    if (extra) extra_view = extra->text();
    auto built = session::input_line_with((*loaded)->view(), extra_view);
    loaded->reset();
    if (!built) co_return std::unexpected(std::move(built.error()));
    line = std::move(*built);
    command.args.push_back("--session-stdin");
  } else if (extra) {
    co_return fail(session::kSignedOutText);
  }

  const bool bounded = timeout_seconds <= kLongestTimeout;
  const auto deadline = bounded ? Clock::now() + std::chrono::seconds(timeout_seconds) : Clock::time_point::max();

  process::SpawnOptions options;
  options.argv.push_back(command.program);
  options.argv.insert(options.argv.end(), command.args.begin(), command.args.end());
  options.environment = command.environment;
  options.discard_stderr = true;
  // Dropping the child, when the run is abandoned, kills it.
  auto child = process::Child::spawn(options);
  if (!child) co_return fail(kStartFailedText);

  process::Exchange exchange;
  exchange.input = line.text();
  if (exchange.input.empty()) child->close_stdin();
  // One byte past the limit is enough to know the answer is too large.
  exchange.output_limit = kMaxOutputBytes + 1;
  int status = 0;
  for (;;) {
    drain(*child, exchange);
    if (exchange.output.size() > kMaxOutputBytes) {
      child->kill();
      co_return fail(kTooLargeText);
    }
    auto waited = child->try_wait();
    if (!waited) {
      child->kill();
      co_return fail(kStartFailedText);
    }
    if (*waited && !child->exchanging()) {
      status = **waited;
      break;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      child->kill();
      co_return fail(kTimedOutText);
    }
    co_await pause(std::min<Clock::duration>(kPoll, deadline - now));
  }
  line.clear();

  auto stripped = session::strip(std::move(exchange.output));
  if (takes_session && store && stripped.session) {
    (void)store->refresh_slot(*slot, *target.root, stripped.session->view());
  }
  stripped.session.reset();
  co_return WorkerOutput{status, std::move(stripped.output)};
}

}  // namespace ostrel::instagram
