#include "desktop/assistant/agent/hosted_connectors.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime-connections/managed_resolution.h"

namespace ostrel::ostrel_agent {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using runtimes::hosted::Discovery;
using Outcome = std::expected<Discovery, std::string>;
using OutcomeChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, Outcome)>;

// One discovery from the program lookup on. Blocks its thread.
Outcome discover(std::string runtime, std::optional<fs::path> data_dir, const std::atomic<bool>& cancel,
                 const runtimes::acp::DiscoveryLimits& limits) {
  auto setup = check_setup(runtime, data_dir, kConnectorFolder, kConnectorFolderText);
  if (!setup) return std::unexpected(std::move(setup.error()));
  return runtimes::acp::discover_connectors(setup->program, runtime, setup->folder, cancel, limits);
}

// Runs a discovery on the blocking pool and hands its outcome over; an
// outcome nobody waits for any more is dropped.
asio::awaitable<void> run_discovery(app::AppHandle app, std::string runtime, std::shared_ptr<std::atomic<bool>> cancel,
                                    runtimes::acp::DiscoveryLimits limits, std::shared_ptr<OutcomeChannel> outcome) {
  auto data_dir = app.options().data_dir;
  auto work = [&] { return discover(runtime, data_dir, *cancel, limits); };
  auto found = co_await app.runtime().blocking(work);
  outcome->try_send(boost::system::error_code(), std::move(found));
}

}  // namespace

std::expected<CheckSetup, std::string> check_setup(std::string_view runtime, const std::optional<fs::path>& data_dir,
                                                   std::string_view folder, std::string_view failure) {
  auto program = runtimes::managed::adapter_binary(runtime);
  if (!program) return std::unexpected(std::move(program.error()));
  if (!data_dir) return std::unexpected(std::string(kAppDataUnavailableText));
  CheckSetup setup{std::move(*program), *data_dir / folder};
  std::error_code ec;
  fs::create_directories(setup.folder, ec);
  if (ec || !fs::is_directory(setup.folder, ec)) return std::unexpected(std::string(failure));
  return setup;
}

asio::awaitable<Outcome> hosted_report(const app::AppHandle& app, std::string runtime, bool refresh,
                                       ReportLimits limits) {
  auto& state = app.state<HostedConnectors>();
  if (!refresh) {
    auto guard = co_await state.lock.lock();
    auto kept = state.entries.find(runtime);
    if (kept != state.entries.end() && std::chrono::steady_clock::now() - kept->second.checked < limits.fresh) {
      co_return kept->second.discovery;
    }
  }

  // Giving up sets the discovery's cancel flag: its runtime ends within a tick.
  auto executor = co_await asio::this_coro::executor;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto outcome = std::make_shared<OutcomeChannel>(executor, 1);
  app.runtime().spawn(run_discovery(app, runtime, cancel, limits.runtime, outcome));
  asio::steady_timer timer(executor, limits.discovery);
  using namespace asio::experimental::awaitable_operators;
  auto first = co_await (outcome->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                         timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (first.index() == 1) {
    cancel->store(true);
    co_return std::unexpected(std::string(kSlowReportText));
  }
  auto [error, found] = std::get<0>(std::move(first));
  if (error) co_return std::unexpected(std::string(runtimes::acp::kCouldNotCheckText));
  if (!found) co_return std::unexpected(std::move(found.error()));

  auto guard = co_await state.lock.lock();
  state.entries.insert_or_assign(runtime, HostedConnectors::Entry{std::chrono::steady_clock::now(), *found});
  co_return std::move(*found);
}

}  // namespace ostrel::ostrel_agent
