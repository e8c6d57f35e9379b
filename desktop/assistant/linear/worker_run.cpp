#include "desktop/assistant/linear/worker_run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <system_error>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/bytes.h"
#include "core/process.h"
#include "desktop/account/owner_guard.h"
#include "runtime-connections/managed_resolution.h"
#include "runtime-connections/search_paths.h"

namespace ostrel::linear {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json::Json;
using process::Clock;
using std::chrono::milliseconds;

constexpr const char* kCopiedVariables[] = {"HOME", "USER", "LOGNAME", "TMPDIR", "LANG", "PATH", "CODEX_HOME"};
// How often the group's end is looked for after SIGTERM.
constexpr milliseconds kGroupPoll{20};

enum class Ending { Exited, Cancelled, TimedOut, WaitFailed, TooLarge };

std::unexpected<std::string> fail(const char* text) { return std::unexpected(std::string(text)); }

asio::awaitable<void> pause(Clock::duration wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  co_await timer.async_wait(asio::use_awaitable);
}

// Takes what the child has written so far, without waiting.
void drain(process::Child& child, process::Exchange& exchange) {
  while (child.exchanging()) {
    std::size_t before = exchange.output.size();
    child.exchange(exchange, milliseconds(0));
    if (exchange.output.size() == before) return;
  }
}

bool group_gone(pid_t group) { return ::kill(-group, 0) != 0 && errno == ESRCH; }

// SIGTERM to the whole group, then SIGKILL when some of it is still there
// after the grace period: a script that ignores SIGTERM must not outlive
// its run, nor anything it started.
asio::awaitable<void> end_group(process::Child child, pid_t group, milliseconds grace) {
  ::kill(-group, SIGTERM);
  auto deadline = Clock::now() + grace;
  for (;;) {
    (void)child.try_wait();  // reaps the leader once it has ended
    if (group_gone(group)) co_return;
    if (Clock::now() >= deadline) break;
    co_await pause(kGroupPoll);
  }
  ::kill(-group, SIGKILL);
  child.kill();
}

std::expected<Json, std::string> outcome(Ending ending, int status, const SecretBytes& output) {
  switch (ending) {
    case Ending::Cancelled: return fail(kCancelledText);
    case Ending::TimedOut: return fail(kTimedOutText);
    case Ending::WaitFailed: return fail(kUnavailableText);
    case Ending::TooLarge: return fail(kCouldNotConnectText);
    case Ending::Exited: break;
  }
  if (status != 0) return fail(kCouldNotConnectText);
  auto parsed = json::parse_strict(output.text());
  if (!parsed) return fail(kNotConfirmedText);
  return std::move(*parsed);
}

}  // namespace

std::expected<Launcher, std::string> worker(const app::AppHandle& app) {
  auto node = runtimes::resolve("node", runtimes::search_paths());
  if (!node) return fail(kNeedsNodeText);
  auto folder = app.resource_folder();
  if (!folder) return fail(kToolsUnavailableText);
  fs::path script = *folder / kScriptPath;
  std::error_code error;
  if (!fs::is_regular_file(script, error)) return fail(kInstallBuildText);
  return Launcher{std::move(*node), std::move(script)};
}

std::vector<std::string> worker_environment(const ConnectionBridge* bridge) {
  std::vector<std::string> environment;
  for (const char* name : kCopiedVariables) {
    if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
  }
  if (auto codex = runtimes::managed::provider_cli("codex", runtimes::search_paths())) {
    environment.push_back("OSTREL_CODEX_PATH=" + codex->string());
  }
  if (bridge != nullptr) {
    environment.push_back("OSTREL_LINEAR_URL=" + bridge->url());
    environment.push_back("OSTREL_LINEAR_TOKEN=" + bridge->token());
  }
  return environment;
}

asio::awaitable<std::expected<Json, std::string>> run_worker(app::AppHandle app, std::string operation,
                                                             std::string source, const ConnectionBridge* bridge,
                                                             std::optional<std::uint64_t> linear_since) {
  // Taken before the script starts, so a cancel while it starts still counts.
  auto& state = app.state<LinearState>();
  const std::uint64_t account_at = ostrel_account::account_generation(app);
  const std::uint64_t linear_at = linear_since.value_or(state.generation.load());
  auto launcher = worker(app);
  if (!launcher) co_return std::unexpected(std::move(launcher.error()));
  process::SpawnOptions options;
  options.argv = {launcher->node.string(), launcher->script.string(), operation, source};
  options.environment = worker_environment(bridge);
  // A Linear endpoint other than the default one is the script's too.
  if (app.options().linear_host) {
    options.environment.push_back("OSTREL_LINEAR_MCP_URL=https://" + *app.options().linear_host + "/mcp");
  }
  options.new_process_group = true;
  options.discard_stderr = true;
  auto child = process::Child::spawn(options);
  for (auto& entry : options.environment) wipe(entry);
  if (!child) co_return fail(kStartFailedText);
  const pid_t group = child->pid();
  if (group <= 0) co_return fail(kUnavailableText);
  child->close_stdin();

  const auto& waits = app.options().linear_waits;
  const auto deadline = Clock::now() + (operation == kConnectOperation ? waits.connect : waits.discover);

  process::Exchange exchange;
  exchange.output_limit = kMaxOutputBytes + 1;
  Ending ending = Ending::Exited;
  int status = 0;
  for (;;) {
    drain(*child, exchange);
    if (ostrel_account::account_generation(app) != account_at || state.generation.load() != linear_at) {
      ending = Ending::Cancelled;
      break;
    }
    if (exchange.output.size() > kMaxOutputBytes) {
      ending = Ending::TooLarge;
      break;
    }
    auto waited = child->try_wait();
    if (!waited) {
      ending = Ending::WaitFailed;
      break;
    }
    if (*waited && !child->exchanging()) {
      status = **waited;
      break;
    }
    auto now = Clock::now();
    if (now >= deadline) {
      ending = Ending::TimedOut;
      break;
    }
    co_await pause(std::min<Clock::duration>(waits.poll, deadline - now));
  }
  app.runtime().spawn(end_group(std::move(*child), group, waits.term_grace));
  co_return outcome(ending, status, exchange.output);
}

}  // namespace ostrel::linear
