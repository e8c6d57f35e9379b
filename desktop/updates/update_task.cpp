// The background check: the updates folder emptied at start, a first check
// after 30 seconds and one every six hours after that, whatever the outcome.
// There is no retry within a cycle: a failed download is taken up again by
// the next cycle, or at once by the install command.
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

namespace {

asio::awaitable<void> wait_for(std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  boost::system::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

std::string system_error_text(int error) { return std::strerror(error); }

// Creates the folder and its parents, then writes the bytes to the file,
// creating it or replacing its content.
std::expected<void, std::string> write_archive(const std::filesystem::path& path, ByteView bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected("cannot create " + path.parent_path().string() + ": " + ec.message());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("cannot write " + path.string() + ": " + system_error_text(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string reason = system_error_text(n < 0 ? errno : EIO);
      ::close(fd);
      return std::unexpected("cannot write " + path.string() + ": " + reason);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return std::unexpected("cannot write " + path.string() + ": " + system_error_text(errno));
  return {};
}

// Downloads the archive through the updater, which verifies it, and saves it
// in the updates folder with the digest of the bytes as they arrived.
asio::awaitable<std::expected<SavedArchive, std::string>> download(const app::AppHandle& app, Updater& updater,
                                                                  const PendingUpdate& update) {
  auto bytes = co_await app.runtime().blocking([&] { return updater.download(update); });
  if (!bytes) co_return std::unexpected(bytes.error());
  auto dir = updates_dir(app);
  if (!dir) co_return std::unexpected(dir.error());
  SavedArchive saved{*dir / archive_name(update.version), sha256(*bytes)};
  auto written = co_await app.runtime().blocking([&] { return write_archive(saved.path, *bytes); });
  if (!written) co_return std::unexpected(written.error());
  co_return saved;
}

}  // namespace

void spawn(const app::AppHandle& app) {
  auto first = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstCheckDelay);
  auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(kCheckInterval);
  app.runtime().spawn(check_periodically(app, first, interval));
}

asio::awaitable<void> check_periodically(app::AppHandle app, std::chrono::milliseconds first,
                                         std::chrono::milliseconds interval) {
  if (auto dir = updates_dir(app)) clear_dir(*dir);
  co_await wait_for(first);
  while (true) {
    std::expected<void, std::string> checked;
    try {
      checked = co_await check_once(app);
    } catch (const std::exception& e) {
      checked = std::unexpected(std::string(e.what()));
    }
    if (!checked) std::fprintf(stderr, "Ostrel update check failed: %s\n", checked.error().c_str());
    co_await wait_for(interval);
  }
}

asio::awaitable<std::expected<void, std::string>> check_once(const app::AppHandle& app) {
  auto updater = make_updater(app);
  if (!updater) co_return std::unexpected(updater.error());
  auto found = co_await app.runtime().blocking([&] { return (*updater)->check(); });
  if (!found) co_return std::unexpected(found.error());
  if (!*found) co_return std::expected<void, std::string>{};
  PendingUpdate update = std::move(**found);

  auto& state = app.state<UpdateState>();
  if (!state.with([&](Slot& slot) { return should_download(slot, update.version); })) {
    co_return std::expected<void, std::string>{};
  }

  UpdateNotice notice{update.version, update.current_version, clean_notes(update.notes, update.version), false,
                      std::nullopt};
  std::optional<SavedArchive> saved;
  auto downloaded = co_await download(app, **updater, update);
  if (downloaded) {
    notice.downloaded = true;
    saved = std::move(*downloaded);
  } else {
    std::fprintf(stderr, "Ostrel update download failed: %s\n", downloaded.error().c_str());
    notice.error = kDownloadFailedText;
  }

  auto replaced = state.with([&](Slot& slot) { return store_check(slot, update, saved, notice); });
  if (replaced) {
    std::error_code ignored;
    std::filesystem::remove(replaced->path, ignored);
  }
  app.emit_to(kMainWindow, kUpdateEvent, to_json(notice));
  co_return std::expected<void, std::string>{};
}

}  // namespace ostrel::app_update
