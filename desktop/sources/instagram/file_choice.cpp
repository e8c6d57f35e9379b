#include "desktop/sources/instagram/file_choice.h"

#include <future>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "desktop/account/owner_guard.h"
#include "desktop/sources/instagram/folders.h"
#include "desktop/sources/instagram/instagram_state.h"
#include "desktop/sources/instagram/session_store.h"

namespace ostrel::instagram {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr std::size_t kFileLimit = 2'000'000;

std::unexpected<std::string> fail(const char* text) { return std::unexpected(std::string(text)); }

telegram::FileChoice shell_picker(const app::AppHandle& app, const std::string& title, const std::string& filter,
                                  const std::string& extension) {
  auto answer = std::make_shared<std::promise<app::Shell::FolderChoice>>();
  auto future = answer->get_future();
  app.shell().choose_file(title, "main", filter, extension,
                          [answer](app::Shell::FolderChoice choice) { answer->set_value(std::move(choice)); });
  return future.get();
}

// The chosen path; nothing when the owner cancelled, an error when no
// dialog could run.
asio::awaitable<std::optional<std::optional<std::string>>> choose(app::AppHandle app, std::string title,
                                                                 std::string filter) {
  auto& state = app.state<InstagramState>();
  telegram::FilePicker picker = state.picker ? state.picker : telegram::FilePicker(shell_picker);
  std::optional<telegram::FileChoice> chosen;
  try {
    const std::string extension = "json";
    chosen = co_await app.runtime().blocking([&] { return picker(app, title, filter, extension); });
  } catch (...) {
  }
  if (!chosen || !*chosen) co_return std::nullopt;
  std::optional<std::string> path = **chosen;
  if (path && (path->empty() || (*path)[0] != '/')) path.reset();
  co_return path;
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> import_session(app::AppHandle app, std::string owner, fs::path root,
                                                                 std::uint64_t generation) {
  auto chosen = co_await choose(app, "Choose your private Instagram session", "Session");
  if (!chosen) co_return fail("Session picker unavailable");
  if (!*chosen) co_return fail("No session selected");
  const std::string path = **chosen;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) co_return fail("Session file unavailable");
  if (static_cast<std::uint64_t>(info.st_size) > kFileLimit) co_return fail("Invalid session file size");
  if ((info.st_mode & 077) != 0) co_return fail("Choose a private session file with mode 600");
  SecretBytes bytes;
  {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) co_return fail("Could not read selected session");
    bytes.reserve(kFileLimit + 1);
    bool failed = false;
    while (bytes.size() <= kFileLimit) {
      ssize_t got = ::read(fd, bytes.data() + bytes.size(), kFileLimit + 1 - bytes.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) failed = true;
      if (got <= 0) break;
      bytes.set_size(bytes.size() + static_cast<std::size_t>(got));
    }
    ::close(fd);
    // A file that grew past the limit since it was measured is refused too.
    if (failed) co_return fail("Could not read selected session");
    if (bytes.size() > kFileLimit) co_return fail("Invalid session file size");
  }
  if (!session::normalize(bytes.view())) co_return fail(session::kNotSessionText);
  if (ostrel_account::account_generation(app) != generation) {
    co_return fail("Ostrel account changed; session not imported");
  }
  co_return session_store(app)->save(owner, root, bytes.view());
}

asio::awaitable<std::expected<fs::path, std::string>> choose_preview(app::AppHandle app, std::uint64_t generation) {
  auto chosen = co_await choose(app, "Choose a saved Instagram preview", "Instagram preview");
  if (!chosen) co_return fail("File picker unavailable");
  if (!*chosen) co_return fail("No preview selected");
  fs::path path = **chosen;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) co_return fail("Preview unavailable");
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > kFileLimit) {
    co_return fail("Choose a saved Instagram preview smaller than 2 MB");
  }
  if (ostrel_account::account_generation(app) != generation) co_return fail(ostrel_account::kAccountChangedText);
  co_return path;
}

}  // namespace ostrel::instagram
