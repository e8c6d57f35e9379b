#include "core/unix_time.h"
#include "desktop/assistant/agent/usage_log.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "desktop/app/context.h"
#include "runtime-connections/loopback_http.h"

namespace ostrel::ostrel_agent {

namespace fs = std::filesystem;

namespace {

bool control_character(std::string_view sequence) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
  if (sequence.size() == 1) return byte(0) < 0x20 || byte(0) == 0x7F;
  // U+0080 to U+009F are C2 80 to C2 9F.
  return sequence.size() == 2 && byte(0) == 0xC2 && byte(1) <= 0x9F;
}

// The log tells which runs used which runtime and model: only the owner may
// read it, as every other file the program writes.
constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

// Makes each missing folder of `folder` with mode 0700 whatever the umask,
// and the log's own folder 0700 when it already exists; folders above it
// that the owner already had keep their modes.
bool make_private_folders(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) {
    ::chmod(folder.c_str(), kPrivateFolderMode);
    return true;
  }
  fs::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder && !fs::is_directory(parent, ec) && !make_private_folders(parent)) {
    return false;
  }
  if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return false;
  ::chmod(folder.c_str(), kPrivateFolderMode);
  return fs::is_directory(folder, ec);
}

std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

}  // namespace

std::string usage_text(std::string_view text, std::size_t max_bytes) {
  std::string valid = runtimes::local::lossy_utf8(text);
  std::string out;
  for (std::size_t at = 0; at < valid.size();) {
    std::size_t length = std::max<std::size_t>(1, runtimes::local::utf8_sequence_length(valid, at));
    std::string_view sequence = std::string_view(valid).substr(at, length);
    at += length;
    if (control_character(sequence)) continue;
    if (out.size() + sequence.size() > max_bytes) break;
    out += sequence;
  }
  return out;
}

json::Json usage_record(std::string_view runtime, const std::optional<std::string>& model,
                        const std::optional<std::string>& effort, runtimes::ChatMode mode,
                        const std::optional<runtimes::usage::TurnUsage>& usage, const PromptBytes& bytes, bool next_turn,
                        const json::Json& shape) {
  json::Json record = {
      {"runtime", runtime},
      {"model", model ? usage_text(*model) : std::string("auto")},
      {"effort", effort ? json::Json(usage_text(*effort)) : json::Json(nullptr)},
      {"mode", mode.text()},
      {"nextTurn", next_turn},
      {"reported", usage.has_value()},
      {"promptBytes",
       {{"instructions", bytes.instructions},
        {"context", bytes.context},
        {"history", bytes.history},
        {"turn", bytes.turn}}},
      {"shape", shape},
  };
  if (usage) {
    record["input"] = usage->input;
    record["cachedRead"] = usage->cached_read;
    record["cachedWrite"] = usage->cached_write;
    record["output"] = usage->output;
    record["thought"] = usage->thought;
  }
  return record;
}

std::optional<fs::path> usage_log_folder() {
  if (auto state = absolute_env("XDG_STATE_HOME")) return *state / app::kIdentifier;
  if (auto home = absolute_env("HOME")) return *home / ".local" / "state" / app::kIdentifier;
  return std::nullopt;
}

void append_usage(const fs::path& folder, std::string_view run_id, const json::Json& record) {
  std::error_code ec;
  if (!make_private_folders(folder)) return;
  fs::path log = folder / kUsageLogName;
  if (auto size = fs::file_size(log, ec); !ec && size > kMaxUsageLogBytes) {
    fs::rename(log, folder / kOlderUsageLogName, ec);  // the line is appended either way
  }
  json::Json line = record;
  line["runId"] = run_id;
  line["at"] = unix_ms();
  std::string text = json::dump(line) + "\n";
  int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
  if (fd < 0) return;
  ::fchmod(fd, kPrivateFileMode);  // a log an earlier version left readable
  [[maybe_unused]] auto written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

void log_usage(const app::AppHandle&, std::string_view run_id, const json::Json& record) {
  if (auto folder = usage_log_folder()) append_usage(*folder, run_id, record);
}

}  // namespace ostrel::ostrel_agent
