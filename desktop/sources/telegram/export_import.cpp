#include "desktop/sources/telegram/export_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "core/bytes.h"
#include "desktop/account/owner_guard.h"
#include "desktop/sources/recent_interactions/cache_snapshot.h"
#include "desktop/sources/telegram/export_reader.h"
#include "desktop/sources/telegram/telegram_state.h"

namespace ostrel::telegram {

namespace {

namespace asio = boost::asio;
using json::Json;

constexpr char kTitle[] = "Choose Telegram Desktop result.json";
constexpr char kFilter[] = "Telegram JSON";
constexpr char kExtension[] = "json";
constexpr char kCancelledText[] = "Telegram import cancelled";
constexpr char kAccountChangedText[] = "Ostrel account changed";

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The file descriptor, closed when dropped.
struct File {
  int fd = -1;
  ~File() {
    if (fd >= 0) ::close(fd);
  }
};

// The dialog and the reading of what was picked.
asio::awaitable<std::expected<Json, std::string>> pick_and_read(const app::AppHandle& app, std::uint64_t generation,
                                                                std::shared_ptr<std::atomic<std::uint64_t>> cancels,
                                                                std::uint64_t cancel) {
  auto& state = app.state<TelegramState>();
  FilePicker picker = state.picker ? state.picker : FilePicker(shell_picker);
  std::optional<FileChoice> chosen;
  try {
    chosen = co_await app.runtime().blocking([&] { return picker(app, kTitle, kFilter, kExtension); });
  } catch (...) {
  }
  if (!chosen || !*chosen) co_return std::unexpected(std::string("Telegram file picker unavailable"));
  const std::optional<std::string>& path = **chosen;
  if (!path || path->empty() || (*path)[0] != '/') co_return std::unexpected(std::string("No Telegram export selected"));
  if (ostrel_account::account_generation(app) != generation || cancels->load() != cancel) {
    co_return std::unexpected(std::string(kAccountChangedText));
  }
  const std::filesystem::path file = *path;
  try {
    co_return co_await app.runtime().blocking([&] {
      return read_export(file, unix_now(), [&](bool account_check) {
        if (cancels->load() != cancel) return false;
        return !account_check || ostrel_account::account_generation(app) == generation;
      });
    });
  } catch (...) {
    co_return std::unexpected(std::string("Telegram import stopped"));
  }
}

asio::awaitable<app::CommandReply> import_activity(const app::CommandCall& call, const app::Args& args) {
  const app::AppHandle& app = call.app;
  if (args.text("accessMode") != "read_only") {
    co_return std::unexpected(std::string("Enable Read only for Telegram before choosing an export"));
  }
  const std::string owner = args.text("expectedOwner");
  auto generation = co_await ostrel_account::owner_generation(app, owner);
  if (!generation) co_return std::unexpected(generation.error());
  auto& state = app.state<TelegramState>();
  if (!state.read_only.load()) {
    co_return std::unexpected(std::string("Telegram access is Off. Enable Read only and try again."));
  }
  if (!state.lock.try_lock()) co_return std::unexpected(std::string("A Telegram import is already open"));
  app::AsyncLock::Guard permit(&state.lock);
  const auto cancels = state.access_generation;
  const std::uint64_t cancel = cancels->load();

  auto outcome = co_await pick_and_read(app, *generation, cancels, cancel);

  if (cancels->load() != cancel) outcome = std::unexpected(std::string(kCancelledText));
  if (!outcome) {
    Json unavailable{{"status", "unavailable"}, {"checkedAt", unix_now()}};
    co_await recent_interactions::cache_snapshot(app, owner, "telegram", *generation, std::move(unavailable));
    co_return std::unexpected(outcome.error());
  }
  auto stored = co_await recent_interactions::cache_snapshot(app, owner, "telegram", *generation, std::move(*outcome));
  if (!stored) co_return std::unexpected(stored.error());
  co_return std::move(*stored);
}

}  // namespace

std::expected<Json, std::string> read_export(const std::filesystem::path& path, std::int64_t now,
                                             const std::function<bool(bool account_check)>& still_going) {
  File file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) {
    return std::unexpected(std::string(
        "Selected Telegram export cannot open. Choose a regular file, not a shortcut or symbolic link."));
  }
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return std::unexpected(std::string("Selected export unavailable"));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("Choose a regular Telegram JSON export file"));

  const std::size_t budget = kMaxExportBytes + 1;
  // One allocation of the whole budget the file can use, so no growth
  // leaves copies of the export behind; wiped before it is freed.
  std::size_t room = std::min<std::size_t>(budget, static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)) + 1);
  std::string buffer(room, '\0');
  std::size_t filled = 0;
  std::string chunk(kReadChunk, '\0');
  const char* stopped = nullptr;
  if (!still_going(false)) stopped = "stop";
  while (!stopped && filled < budget) {
    if (!still_going(true)) {
      stopped = "stop";
      break;
    }
    if (filled == buffer.size()) {
      // The file grew past what it said: move to a buffer of the budget.
      std::string larger(budget, '\0');
      std::copy(buffer.begin(), buffer.end(), larger.begin());
      wipe(buffer);
      buffer.swap(larger);
    }
    std::size_t want = std::min(kReadChunk, buffer.size() - filled);
    ssize_t got = ::read(file.fd, chunk.data(), want);
    if (got < 0) {
      stopped = "read";
      break;
    }
    std::copy(chunk.begin(), chunk.begin() + got, buffer.begin() + static_cast<std::ptrdiff_t>(filled));
    wipe(chunk.data(), chunk.size());
    filled += static_cast<std::size_t>(got);
    if (!still_going(false)) {
      stopped = "stop";
      break;
    }
    if (got == 0) break;
  }
  std::expected<Json, std::string> result = std::unexpected(std::string());
  if (stopped && std::string_view(stopped) == "stop") {
    result = std::unexpected(std::string("Telegram import cancelled or Ostrel account changed"));
  } else if (stopped) {
    result = std::unexpected(std::string("Selected export could not be read"));
  } else {
    result = project(std::string_view(buffer.data(), filled), now);
  }
  wipe(buffer);
  return result;
}

std::expected<std::optional<std::string>, std::string> shell_picker(const app::AppHandle& app, const std::string& title,
                                                                    const std::string& filter,
                                                                    const std::string& extension) {
  auto answer = std::make_shared<std::promise<app::Shell::FolderChoice>>();
  auto future = answer->get_future();
  app.shell().choose_file(title, "main", filter, extension, [answer](app::Shell::FolderChoice choice) {
    answer->set_value(std::move(choice));
  });
  return future.get();
}

void register_import_commands(app::CommandTable& table) {
  table.serve("telegram_import_activity", app::AsyncBody(import_activity));
  table.serve("telegram_cancel_import", [](const app::CommandCall& call, const app::Args&) -> app::CommandReply {
    call.app.state<TelegramState>().access_generation->fetch_add(1);
    return Json(nullptr);
  });
}

}  // namespace ostrel::telegram
