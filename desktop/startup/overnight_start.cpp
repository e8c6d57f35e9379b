#include "desktop/startup/overnight_start.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <spdlog/spdlog.h>

#include "desktop/app/overnight_state.h"
#include "desktop/assistant/overnight/run.h"
#include "desktop/assistant/overnight/run_services.h"
#include "desktop/startup/single_instance.h"

namespace ostrel::overnight {

namespace {

void request_run(const app::AppHandle& app) {
  app.state<OvernightState>().run_requested.store(true);
  spdlog::info("a scheduled overnight run was requested");
  start_pending(app);
}

// Tests of the whole program set three overnight limits in its environment,
// never on its command line: `OSTREL_TEST_OVERNIGHT_WAIT_UNIT_MS=N` makes
// each second of the waits last N ms (1 to 1000),
// `OSTREL_TEST_OVERNIGHT_LOAD=X` stands in for the system's load average, so
// the busy gate does not follow whatever else the machine is doing, and
// `OSTREL_TEST_OVERNIGHT_OWNER_AFTER_LINKS=N` (1 to 10) holds back the
// headless start's own naming of its owner until N overnight links have come
// in, so that the links surely land before the run's report.
template <typename Number>
std::optional<Number> test_value(const char* name, Number least, Number most) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::string_view text = value;
  Number number{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error == std::errc() && end == text.data() + text.size() && number >= least && number <= most) return number;
  spdlog::warn("ignoring {}: not a number from {} to {}", name, least, most);
  return std::nullopt;
}

void apply_test_limits(const app::AppHandle& app) {
  auto unit = test_value<unsigned>("OSTREL_TEST_OVERNIGHT_WAIT_UNIT_MS", 1, 1000);
  auto load = test_value<double>("OSTREL_TEST_OVERNIGHT_LOAD", 0.0, 1e6);
  if (!unit && !load) return;
  auto limits = std::make_shared<RunServices>(services(app));
  if (unit) limits->limits.second = std::chrono::milliseconds(*unit);
  if (load) limits->limits.load = [value = *load]() -> std::optional<double> { return value; };
  app.state<OvernightState>().services = std::move(limits);
}

// The overnight links still to come before a held-back naming of the owner.
std::atomic<unsigned> links_before_owner{0};

boost::asio::awaitable<void> give_up_when_never_started(app::AppHandle app) {
  const auto& limits = services(app).limits;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                  wait_of(limits, limits.headless_give_up));
  co_await timer.async_wait(boost::asio::use_awaitable);
  auto& state = app.state<OvernightState>();
  if (state.headless.load() && !state.run_active.load() && state.run_requested.load()) {
    spdlog::info("the scheduled overnight run never started; ending the headless instance");
    app.shell().request_exit(0);
  }
}

}  // namespace

bool is_overnight_address(std::string_view address) {
  constexpr std::string_view kScheme = "ostrel://";
  if (!address.starts_with(kScheme)) return false;
  std::string_view rest = address.substr(kScheme.size());
  rest = rest.substr(0, rest.find('#'));
  auto query_at = rest.find('?');
  if (query_at == std::string_view::npos || rest.substr(query_at + 1) != "run=scheduled") return false;
  std::string_view before_query = rest.substr(0, query_at);
  auto path_at = before_query.find('/');
  std::string_view host = before_query.substr(0, path_at);
  std::string_view path = path_at == std::string_view::npos ? std::string_view() : before_query.substr(path_at);
  return host == "overnight" && (path.empty() || path == "/");
}

bool startup(const app::AppHandle& app) {
  const auto& args = app.options().args;
  if (std::find(args.begin(), args.end(), kOvernightArgument) == args.end()) return false;

  apply_test_limits(app);
  auto& state = app.state<OvernightState>();
  bool held = false;
  {
    std::lock_guard guard(state.instance_lock_mutex);
    held = state.instance_lock_fd >= 0;
  }
  // The entry takes the lock for every start of the program; a start
  // assembled without it takes it here.
  if (const auto& folder = app.options().data_dir; folder && !held) {
    auto lock = app::try_lock_instance(*folder);
    if (lock.outcome == app::LockOutcome::HeldElsewhere) {
      auto handed = app::hand_over(*folder, app::HandOver{{kScheduledRunAddress}}, app::kHandOverWait,
                                   std::chrono::milliseconds(app::kEndingWait));
      if (!handed) spdlog::warn("the scheduled run could not be handed over: {}", handed.error());
      std::fflush(nullptr);
      ::_exit(0);
    }
    if (lock.outcome == app::LockOutcome::Taken) {
      std::lock_guard guard(state.instance_lock_mutex);
      if (state.instance_lock_fd >= 0) ::close(state.instance_lock_fd);
      state.instance_lock_fd = lock.fd;
    }
  }
  app.shell().set_activation_policy(app::ActivationPolicy::Accessory);
  state.headless.store(true);
  state.run_requested.store(true);
  app.runtime().spawn(give_up_when_never_started(app));
  // No window shows during a headless start here, so no page reports its
  // owner.
  if (auto links = test_value<unsigned>("OSTREL_TEST_OVERNIGHT_OWNER_AFTER_LINKS", 1, 10)) {
    links_before_owner.store(*links);
  } else {
    name_headless_owner(app);
  }
  return true;
}

std::vector<std::string> receive(const app::AppHandle& app, std::vector<std::string> addresses) {
  std::vector<std::string> rest;
  bool overnight = false;
  for (auto& address : addresses) {
    if (is_overnight_address(address)) {
      overnight = true;
    } else {
      rest.push_back(std::move(address));
    }
  }
  if (overnight) {
    request_run(app);
    unsigned left = links_before_owner.load();
    while (left > 0 && !links_before_owner.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 1) name_headless_owner(app);
  }
  return rest;
}

void leave_headless(const app::AppHandle& app) {
  if (app.state<OvernightState>().headless.exchange(false)) {
    app.shell().set_activation_policy(app::ActivationPolicy::Regular);
  }
}

}  // namespace ostrel::overnight
