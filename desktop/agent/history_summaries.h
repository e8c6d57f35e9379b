// The cache of small-model summaries of conversation prefixes, one per
// application: from the summary key of an owner and the first messages of a
// conversation to the summary text. It lives as long as the program, is never
// written to disk, and is emptied when it reaches 64 entries before a new one
// is stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace ostrel::chat_context {

struct HistorySummaries {
  static constexpr std::size_t kMaxEntries = 64;

  std::optional<std::string> find(std::uint64_t key) {
    std::lock_guard guard(lock);
    auto found = summaries.find(key);
    if (found == summaries.end()) return std::nullopt;
    return found->second;
  }

  void store(std::uint64_t key, std::string summary) {
    std::lock_guard guard(lock);
    if (summaries.size() >= kMaxEntries) summaries.clear();
    summaries.insert_or_assign(key, std::move(summary));
  }

  std::mutex lock;
  std::unordered_map<std::uint64_t, std::string> summaries;
};

}  // namespace ostrel::chat_context
