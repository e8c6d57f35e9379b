// The status and install commands. The install command refuses when
// updating is off, when nothing is ready, when another installation runs and
// when the version the owner confirmed was replaced; it installs the saved
// archive only while its content is the one verified at download time and
// otherwise downloads and verifies again, in memory only. Whatever fails
// leaves the installed program unchanged and answers one fixed sentence.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/updates/app_update.h"
#include "desktop/updates/updater.h"

namespace ostrel::app_update {

namespace asio = boost::asio;
using app::Args;
using app::CommandCall;
using app::CommandReply;

namespace {

// An installation that went through: the updater that restarts the program.
using Installed = std::expected<std::shared_ptr<Updater>, std::string>;

// Steps 3 and 4 of an installation: the archive bytes (saved and still
// verified, or downloaded afresh) handed to the updater's install.
asio::awaitable<Installed> install_started(const app::AppHandle& app, const InstallStart& start, bool& forget_saved) {
  auto updater = make_updater(app);
  if (!updater) co_return std::unexpected(updater.error());
  std::optional<Bytes> bytes;
  if (start.saved) {
    auto read = co_await app.runtime().blocking([&] { return read_verified(*start.saved); });
    if (read) {
      bytes = std::move(*read);
    } else {
      std::fprintf(stderr, "Ostrel update: %s; downloading again\n", read.error().c_str());
      forget_saved = true;
    }
  }
  if (!bytes) {
    auto downloaded = co_await app.runtime().blocking([&] { return (*updater)->download(start.update); });
    if (!downloaded) co_return std::unexpected(downloaded.error());
    bytes = std::move(*downloaded);
  }
  auto installed = co_await app.runtime().blocking([&]() -> std::expected<void, std::string> {
    try {
      return (*updater)->install(start.update, *bytes);
    } catch (const std::exception& e) {
      return std::unexpected("the installation stopped: " + std::string(e.what()));
    }
  });
  if (!installed) co_return std::unexpected(installed.error());
  co_return *updater;
}

// The program is restarting: this call is never answered.
asio::awaitable<void> wait_for_the_end() {
  asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  boost::system::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

CommandReply status(const CommandCall& call, const Args&) {
  if (!enabled_for(call.app)) return json::Json(nullptr);
  auto notice = call.app.state<UpdateState>().with([](Slot& slot) { return slot.notice; });
  return notice ? to_json(*notice) : json::Json(nullptr);
}

asio::awaitable<CommandReply> install(const CommandCall& call, const Args& args) {
  const app::AppHandle& app = call.app;
  if (!enabled_for(app)) co_return std::unexpected(std::string(kUpdatesOffText));
  std::string version = args.text("version");
  auto& state = app.state<UpdateState>();
  auto started = state.with([&](Slot& slot) { return begin_install(slot, version); });
  if (!started) co_return std::unexpected(started.error());

  bool forget_saved = false;
  Installed installed = std::unexpected(std::string("the installation did not finish"));
  try {
    installed = co_await install_started(app, *started, forget_saved);
  } catch (const std::exception& e) {
    installed = std::unexpected(std::string(e.what()));
  }
  if (installed) {
    if (auto dir = updates_dir(app)) clear_dir(*dir);
    (*installed)->restart();
    co_await wait_for_the_end();
    co_return std::unexpected(std::string(kInstallFailedText));
  }
  std::fprintf(stderr, "Ostrel update install failed: %s\n", installed.error().c_str());
  state.with([&](Slot& slot) { install_failed(slot, forget_saved, kInstallFailedText); });
  co_return std::unexpected(std::string(kInstallFailedText));
}

}  // namespace

std::expected<Bytes, std::string> read_verified(const SavedArchive& saved) {
  auto unreadable = [](int error) {
    return std::unexpected("saved update unreadable: " + std::string(std::strerror(error)));
  };
  int fd = ::open(saved.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unreadable(errno);
  Bytes content;
  std::uint8_t chunk[65536];
  while (true) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return unreadable(error);
    }
    if (n == 0) break;
    content.insert(content.end(), chunk, chunk + n);
  }
  ::close(fd);
  if (sha256(content) != saved.digest) return std::unexpected(std::string("saved update changed after it was verified"));
  return content;
}

void register_commands(app::CommandTable& table) {
  table.serve("app_update_status", app::SyncBody(status));
  table.serve("app_update_install", app::AsyncBody(install));
}

}  // namespace ostrel::app_update
