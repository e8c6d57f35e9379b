// Reads the runtimes' session logs (JSON Lines files) incrementally: lists
// the recent log files of a folder, and hands every complete line appended
// since the file's stored cursor to a line handler, under a byte budget
// shared by all files of one pass. Only whole lines are consumed; a partial
// last line waits for a later pass. Lines longer than `kMaxKeptLine` are read
// past without being kept, so one huge line never takes its length in
// memory; their bytes still count against the budget.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json.h"
#include "desktop/assistant/ai_usage/store.h"

namespace ostrel::ostrel_ai_usage::reader {

inline constexpr std::size_t kReadBuffer = 1'048'576;
inline constexpr std::size_t kLineBuffer = 65'536;
inline constexpr std::size_t kMaxKeptLine = 64ull * 1024 * 1024;
inline constexpr std::chrono::seconds kRecentFiles{3'024'000};

struct LogFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::filesystem::file_time_type modified;
};

// The ".jsonl" files under `root` (symbolic links not followed) modified
// within `max_age`, oldest first.
std::vector<LogFile> jsonl_files(const std::filesystem::path& root, std::chrono::seconds max_age);

bool contains(std::string_view line, std::string_view needle);

// A needle searched for in many lines, with its skip table made once.
class Needle {
 public:
  explicit Needle(std::string_view text);
  bool in(std::string_view line) const;
  // The first place at or after `from` where the needle starts, or npos.
  std::size_t find(std::string_view text, std::size_t from) const;

 private:
  std::string text_;
  std::size_t anchor_ = 0;  // the needle's rarest byte, looked for first
};

using LineHandler = std::function<void(std::string_view line, json::Json& state)>;

// The file's new cursor, or none when it stays as stored. With `needles`,
// the handler does nothing with a line that holds none of them (beyond
// what its first call does to the state), so runs of such lines are
// consumed without being handed over.
std::optional<Cursor> read_new(Store& store, const std::filesystem::path& path, std::uint64_t size,
                               std::uint64_t& budget, const LineHandler& handler,
                               std::span<const Needle> needles = {});

class DayTotals {
 public:
  void add(const std::string& day, std::string_view runtime, const std::string& model,
           const std::optional<std::string>& project, std::uint64_t turns, std::uint64_t input, std::uint64_t cached,
           std::uint64_t output, std::optional<double> cost);
  std::vector<AiUsageDay> days() const;

 private:
  struct Sum {
    std::optional<std::string> project;
    std::uint64_t turns = 0, input = 0, cached = 0, output = 0;
    std::optional<double> cost;
  };
  std::map<std::tuple<std::string, std::string, std::string, std::string>, Sum> sums_;
};

// A count as the logs give it: an integer that fits 64 bits signed, else 0.
std::int64_t count(const json::Json& object, const char* key);

}  // namespace ostrel::ostrel_ai_usage::reader

namespace ostrel::ostrel_ai_usage {

// What one pass over a runtime's logs met besides its day totals.
struct PassContext {
  reader::DayTotals totals;
  std::vector<std::string> models;
  std::optional<AiRuntimeStatus> status;
  std::vector<Block>* blocks = nullptr;
};

namespace codex {
struct CodexPass {
  std::optional<AiRuntimeStatus> status;
  std::vector<std::string> models;
};
// The Codex line handler over one pass's context.
void handle_line(std::string_view line, json::Json& state, PassContext& pass);
CodexPass collect(const std::filesystem::path& sessions, Store& store, Batch& batch, std::uint64_t& budget);
}  // namespace codex

namespace claude {
inline constexpr std::size_t kIdWindow = 64;
void handle_line(std::string_view line, json::Json& state, PassContext& pass);
std::vector<std::string> collect(const std::filesystem::path& projects, Store& store, Batch& batch,
                                 std::uint64_t& budget);
}  // namespace claude

}  // namespace ostrel::ostrel_ai_usage
