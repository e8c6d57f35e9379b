#include "desktop/sources/signal/signal_runner.h"

#include <cerrno>
#include <cstdlib>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/crypto.h"

namespace ostrel::signal {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// A short pause on the task's own executor.
asio::awaitable<void> pause(std::chrono::milliseconds time) {
  asio::steady_timer timer(co_await asio::this_coro::executor, time);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

Pair capture(const Scope& scope, std::uint64_t account_generation) {
  return Pair{account_generation, scope.state.generation.load()};
}

bool live(const Scope& scope, Pair pair) {
  if (scope.state.stopping.load() || !scope.state.access.load()) return false;
  if (scope.account_generation() != pair.account) return false;
  return scope.state.generation.load() == pair.signal;
}

std::optional<std::filesystem::path> binary(const SignalSettings& settings) {
  for (const auto& place : settings.places) {
    struct stat info {};
    if (::stat(place.c_str(), &info) != 0) continue;
    if (!S_ISREG(info.st_mode)) continue;
    // A file that someone else could have put or changed there is not run.
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) continue;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) continue;
    return place;
  }
  return std::nullopt;
}

std::vector<std::string> leading_arguments(const std::filesystem::path& program, const std::filesystem::path& data_dir) {
  return {program.string(), "--scrub-log", "--data-dir", data_dir.string()};
}

std::vector<std::string> child_environment() {
  std::vector<std::string> environment = {std::string("PATH=") + kChildPath, "LANG=en_US.UTF-8"};
  for (const char* name : {"HOME", "TMPDIR"}) {
    if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
  }
  return environment;
}

std::expected<process::SpawnOptions, std::string> command(const SignalSettings& settings,
                                                           const std::filesystem::path& data_dir) {
  auto program = binary(settings);
  if (!program) return std::unexpected(std::string(kInstallText));
  process::SpawnOptions options;
  options.argv = leading_arguments(*program, data_dir);
  options.environment = child_environment();
  options.discard_stderr = true;
  return options;
}

std::expected<std::filesystem::path, std::string> root(const std::optional<std::filesystem::path>& app_data,
                                                       std::string_view owner) {
  if (!app_data || app_data->empty()) return std::unexpected(std::string("App storage unavailable"));
  std::filesystem::path dir = *app_data / kDevicesFolder / crypto::sha256_hex(owner);
  // Each missing folder on the way is made private; existing ones stay as they are.
  std::filesystem::path path;
  for (const auto& part : dir) {
    path /= part;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(std::string("Cannot create private Signal storage"));
    }
  }
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return std::unexpected(std::string("Signal storage unavailable"));
  if ((info.st_mode & 0170077) != 0040000) return std::unexpected(std::string("Signal storage permissions need attention"));
  return dir;
}

asio::awaitable<std::expected<SecretBytes, std::string>> bounded_output(process::SpawnOptions options, Scope scope,
                                                                        Pair pair, std::chrono::milliseconds budget) {
  using Result = std::expected<SecretBytes, std::string>;
  if (!live(scope, pair)) co_return Result(std::unexpect, kCancelledText);
  auto spawned = process::Child::spawn(options);
  if (!spawned) co_return Result(std::unexpect, kCouldNotStartText);
  process::Child child = std::move(*spawned);
  child.close_stdin();  // signal-cli reads nothing from us here
  const auto deadline = Clock::now() + budget;
  const auto poll = scope.state.settings.timings.poll;
  auto next_check = Clock::now();

  // Reading and then waiting for the exit, with the time budget and the
  // operation's liveness checked between steps; releasing the child on any
  // early return kills it.
  process::Exchange exchange;
  exchange.output_limit = kOutputLimit + 1;
  std::optional<int> status;
  for (;;) {
    if (Clock::now() >= next_check) {
      if (!live(scope, pair)) co_return Result(std::unexpect, kRevokedText);
      next_check = Clock::now() + poll;
    }
    if (Clock::now() >= deadline) co_return Result(std::unexpect, kTimedOutText);
    if (child.exchanging()) {
      std::size_t before = exchange.output.size();
      child.exchange(exchange, std::chrono::milliseconds(0));
      if (exchange.output_failed) co_return Result(std::unexpect, "Signal response unavailable");
      if (exchange.output.size() > kOutputLimit) co_return Result(std::unexpect, kTooLargeText);
      if (exchange.output.size() != before) continue;
    } else {
      auto exited = child.try_wait();
      if (!exited) co_return Result(std::unexpect, "Signal helper stopped");
      if (*exited) {
        status = **exited;
        break;
      }
    }
    co_await pause(std::min<std::chrono::milliseconds>(poll, std::chrono::milliseconds(10)));
  }
  if (*status != 0) co_return Result(std::unexpect, kFailedText);
  co_return Result(std::move(exchange.output));
}

asio::awaitable<std::optional<app::AsyncLock::Guard>> store_lock(SignalState& state) {
  // A fresh reference keeps the lock alive while this waits.
  std::shared_ptr<app::AsyncLock> lock = state.operations;
  const auto deadline = Clock::now() + state.settings.timings.store_lock;
  for (;;) {
    if (lock->try_lock()) co_return app::AsyncLock::Guard(lock.get());
    if (Clock::now() >= deadline) co_return std::nullopt;
    co_await pause(std::chrono::milliseconds(20));
  }
}

void cancel_operations(SignalState& state) {
  state.generation.fetch_add(1);
  std::lock_guard guard(state.link.lock);
  if (state.link.value && state.link.value->status == "linking") {
    state.link.value->status = "cancelled";
    state.link.value->qr.reset();
  }
}

bool access_on(const SignalState& state) { return state.access.load() && !state.stopping.load(); }

std::optional<std::string> check_access(const SignalState& state, std::string_view access_mode) {
  if (access_mode != "read_only") return std::string("Enable Read only for Signal first");
  if (!access_on(state)) return std::string("Signal access is Off. Enable Read only and try again.");
  return std::nullopt;
}

void remove_all_markers(const std::filesystem::path& devices_folder) {
  int folder = ::open(devices_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return;
  DIR* entries = ::fdopendir(folder);
  if (entries == nullptr) {
    ::close(folder);
    return;
  }
  while (dirent* entry = ::readdir(entries)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Only a real directory is entered: a link in an owner's place could
    // otherwise make us remove a file of that name anywhere.
    int owner = ::openat(folder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (owner < 0) continue;
    ::unlinkat(owner, kMarkerName, 0);
    ::close(owner);
  }
  ::closedir(entries);
}

void set_access(SignalState& state, const std::optional<std::filesystem::path>& app_data, std::string_view mode) {
  if (mode == "read_only") {
    state.access.exchange(true);
    return;
  }
  state.access.exchange(false);
  if (app_data && !app_data->empty()) remove_all_markers(*app_data / kDevicesFolder);
  cancel_operations(state);
}

}  // namespace ostrel::signal
