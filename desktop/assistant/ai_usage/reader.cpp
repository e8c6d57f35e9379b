#include "desktop/assistant/ai_usage/reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

namespace ostrel::ostrel_ai_usage::reader {
namespace {

namespace fs = std::filesystem;

class File {
 public:
  explicit File(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool jsonl_name(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "jsonl") == 0;
}

}  // namespace

std::vector<LogFile> jsonl_files(const fs::path& root, std::chrono::seconds max_age) {
  std::optional<fs::file_time_type> cutoff;
  const auto now = fs::file_time_type::clock::now();
  if (now.time_since_epoch() - fs::file_time_type::duration::min() > max_age) cutoff = now - max_age;
  std::vector<LogFile> found;
  std::vector<fs::path> folders{root};
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code entry_ec;
      const auto status = it->symlink_status(entry_ec);
      if (entry_ec) continue;
      if (fs::is_directory(status)) {
        folders.push_back(it->path());
      } else if (fs::is_regular_file(status) && jsonl_name(it->path())) {
        std::error_code size_ec, time_ec;
        const auto size = it->file_size(size_ec);
        auto modified = it->last_write_time(time_ec);
        if (size_ec) continue;
        if (time_ec) modified = fs::file_time_type(std::chrono::duration_cast<fs::file_time_type::duration>(
                                    std::chrono::system_clock::time_point().time_since_epoch()));
        if (cutoff && modified < *cutoff) continue;
        found.push_back(LogFile{it->path(), size, modified});
      }
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const LogFile& a, const LogFile& b) { return a.modified < b.modified; });
  return found;
}

bool contains(std::string_view line, std::string_view needle) {
  if (needle.empty()) return true;
  return ::memmem(line.data(), line.size(), needle.data(), needle.size()) != nullptr;
}

// A needle is looked for by its rarest byte, with memchr, and checked whole
// where that byte is: the log needles hold "_" or ":", which message text
// seldom holds, so most of a line's bytes are passed at memchr's speed.
Needle::Needle(std::string_view text) : text_(text) {
  constexpr std::string_view kRarestFirst = "_:\"{}=|@#$%^&*~<>[]0123456789";
  std::size_t best = kRarestFirst.size();
  for (std::size_t i = 0; i < text_.size(); ++i) {
    const auto rank = kRarestFirst.find(text_[i]);
    if (rank != std::string_view::npos && rank < best) {
      best = rank;
      anchor_ = i;
    }
  }
}

bool Needle::in(std::string_view line) const { return find(line, 0) != std::string_view::npos; }

std::size_t Needle::find(std::string_view text, std::size_t from) const {
  const std::size_t n = text_.size();
  if (n == 0) return from <= text.size() ? from : std::string_view::npos;
  if (from > text.size() || text.size() - from < n) return std::string_view::npos;
  const char anchor = text_[anchor_];
  const char* begin = text.data();
  const char* at = begin + from + anchor_;
  const char* end = begin + text.size() - (n - 1 - anchor_);
  while (at < end) {
    const void* hit = std::memchr(at, anchor, static_cast<std::size_t>(end - at));
    if (hit == nullptr) return std::string_view::npos;
    const char* start = static_cast<const char*>(hit) - anchor_;
    if (std::memcmp(start, text_.data(), n) == 0) return static_cast<std::size_t>(start - begin);
    at = static_cast<const char*>(hit) + 1;
  }
  return std::string_view::npos;
}

std::optional<Cursor> read_new(Store& store, const fs::path& path, std::uint64_t size, std::uint64_t& budget,
                               const LineHandler& handler, std::span<const Needle> needles) {
  const std::string key = path_key(path);
  Cursor cursor = store.cursor(key).value_or(Cursor{key, 0, 0, json::Json(nullptr)});
  const auto listed = static_cast<std::int64_t>(std::min<std::uint64_t>(size, std::numeric_limits<std::int64_t>::max()));
  if (listed == cursor.offset && listed == cursor.size) return std::nullopt;
  if (listed < cursor.offset) {
    cursor.offset = 0;
    cursor.state = json::Json(nullptr);
  }
  if (budget == 0) return std::nullopt;
  File file(path);
  if (file.fd() < 0 || ::lseek(file.fd(), cursor.offset, SEEK_SET) != cursor.offset) return std::nullopt;

  std::vector<char> buffer(kReadBuffer);
  std::string line;
  line.reserve(kLineBuffer);
  std::int64_t position = cursor.offset;
  std::uint64_t line_bytes = 0;  // bytes of the current line read so far, kept or not
  bool stop = false;
  while (!stop) {
    const ssize_t got = ::read(file.fd(), buffer.data(), buffer.size());
    if (got <= 0) break;  // end of file or a read error: what was consumed counts
    const std::string_view whole(buffer.data(), static_cast<std::size_t>(got));
    std::string_view chunk = whole;
    // Where each needle next occurs in this buffer; npos: not in the rest of it.
    std::vector<std::size_t> hits(needles.size(), 0);
    std::vector<bool> known(needles.size(), false);
    while (!chunk.empty()) {
      if (line_bytes == 0 && !needles.empty()) {
        const std::size_t at = whole.size() - chunk.size();
        std::size_t next = std::string_view::npos;
        for (std::size_t k = 0; k < needles.size(); ++k) {
          if (!known[k] || (hits[k] != std::string_view::npos && hits[k] < at)) {
            hits[k] = needles[k].find(whole, at);
            known[k] = true;
          }
          next = std::min(next, hits[k]);
        }
        // The whole lines before the one holding the next needle hold none.
        const std::string_view before = chunk.substr(0, next == std::string_view::npos ? chunk.size() : next - at);
        const auto last_feed = before.rfind('\n');
        if (last_feed != std::string_view::npos) {
          std::uint64_t run = last_feed + 1;
          if (run >= budget) {
            // The line that spends the budget ends the pass.
            const auto end = chunk.find('\n', static_cast<std::size_t>(budget == 0 ? 0 : budget - 1));
            run = end + 1;
            stop = true;
          }
          position += static_cast<std::int64_t>(run);
          budget = run > budget ? 0 : budget - run;
          chunk.remove_prefix(static_cast<std::size_t>(run));
          if (stop || budget == 0) {
            stop = true;
            break;
          }
          continue;
        }
      }
      const auto feed = chunk.find('\n');
      const std::string_view part = chunk.substr(0, feed == std::string_view::npos ? chunk.size() : feed);
      if (line_bytes == 0 && feed != std::string_view::npos && part.size() <= kMaxKeptLine) {
        // A whole line inside the buffer is handed over where it lies.
        handler(part, cursor.state);
        chunk.remove_prefix(feed + 1);
        const std::uint64_t n = part.size() + 1;
        position += static_cast<std::int64_t>(n);
        budget = n > budget ? 0 : budget - n;
        if (budget == 0) {
          stop = true;
          break;
        }
        continue;
      }
      if (line_bytes + part.size() <= kMaxKeptLine) {
        line.append(part);
      } else if (!line.empty()) {
        line.clear();  // past the limit: nothing of this line is kept
        line.shrink_to_fit();
      }
      line_bytes += part.size();
      if (feed == std::string_view::npos) break;
      chunk.remove_prefix(feed + 1);
      const std::uint64_t n = line_bytes + 1;
      if (line_bytes <= kMaxKeptLine) handler(line, cursor.state);
      position += static_cast<std::int64_t>(n);
      budget = n > budget ? 0 : budget - n;
      line.clear();
      if (line_bytes > kMaxKeptLine) line.shrink_to_fit();
      line_bytes = 0;
      if (budget == 0) {
        stop = true;
        break;
      }
    }
  }
  if (position != cursor.offset || listed != cursor.size) {
    cursor.offset = position;
    cursor.size = listed;
    return cursor;
  }
  return std::nullopt;
}

void DayTotals::add(const std::string& day, std::string_view runtime, const std::string& model,
                    const std::optional<std::string>& project, std::uint64_t turns, std::uint64_t input,
                    std::uint64_t cached, std::uint64_t output, std::optional<double> cost) {
  auto [it, fresh] = sums_.try_emplace({day, std::string(runtime), model, project.value_or("")});
  Sum& sum = it->second;
  if (fresh) sum.project = project;
  sum.turns += turns;
  sum.input += input;
  sum.cached += cached;
  sum.output += output;
  if (cost) sum.cost = *cost + sum.cost.value_or(0.0);
}

std::vector<AiUsageDay> DayTotals::days() const {
  auto clamp = [](std::uint64_t v) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
  };
  std::vector<AiUsageDay> out;
  for (const auto& [key, sum] : sums_)
    out.push_back(AiUsageDay{std::get<0>(key), std::get<1>(key), std::get<2>(key), clamp(sum.turns),
                             clamp(sum.input), clamp(sum.cached), clamp(sum.output), sum.cost, sum.project});
  return out;
}

std::int64_t count(const json::Json& object, const char* key) {
  if (!object.is_object()) return 0;
  auto it = object.find(key);
  if (it == object.end()) return 0;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

}  // namespace ostrel::ostrel_ai_usage::reader
