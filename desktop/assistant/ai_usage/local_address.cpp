#include "desktop/assistant/ai_usage/local_address.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

#include "desktop/assistant/ai_usage/ai_usage_state.h"
#include "runtime-connections/loopback_http.h"

namespace ostrel::ai_usage {

namespace {

namespace fs = std::filesystem;
namespace local = runtimes::local;

std::optional<fs::path> address_file(const app::AppHandle& app) {
  const auto& data = app.options().data_dir;
  if (!data) return std::nullopt;
  return *data / kLocalAddressFile;
}

// Reads the kept address once; a file that no longer parses counts as none.
std::optional<std::string> read_kept(const app::AppHandle& app) {
  auto file = address_file(app);
  if (!file) return std::nullopt;
  std::ifstream in(*file);
  std::string text;
  if (!in || !std::getline(in, text)) return std::nullopt;
  auto parsed = local::Endpoint::parse(text);
  if (!parsed) return std::nullopt;
  return parsed->base;
}

// Replaces the file whole, so that a crash leaves the old address or the new.
void write_kept(const app::AppHandle& app, const std::optional<std::string>& address) {
  auto file = address_file(app);
  if (!file) return;
  std::error_code ignored;
  if (!address) {
    fs::remove(*file, ignored);
    return;
  }
  fs::path temp = *file;
  temp += ".new";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string line = *address + "\n";
  bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) {
    fs::remove(temp, ignored);
    return;
  }
  fs::rename(temp, *file, ignored);
}

}  // namespace

std::expected<void, std::string> remember_local_address(const app::AppHandle& app,
                                                        const std::optional<std::string>& endpoint) {
  std::optional<std::string> address;
  if (endpoint && !local::trim_white_space(*endpoint).empty()) {
    auto parsed = local::Endpoint::parse(*endpoint);
    if (!parsed) return std::unexpected(parsed.error());
    address = parsed->base;
  }
  auto& state = app.state<AiUsageState>();
  std::lock_guard guard(state.local_address.lock);
  state.local_address.value = address.value_or("");
  write_kept(app, address);
  return {};
}

std::optional<std::string> local_address(const app::AppHandle& app) {
  auto& state = app.state<AiUsageState>();
  std::lock_guard guard(state.local_address.lock);
  if (!state.local_address.value) state.local_address.value = read_kept(app).value_or("");
  if (state.local_address.value->empty()) return std::nullopt;
  return *state.local_address.value;
}

}  // namespace ostrel::ai_usage
