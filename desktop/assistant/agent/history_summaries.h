// The cache of small-model summaries of conversation prefixes, one per
// application: from the summary key of an owner and the first messages of a
// conversation to the summary text. It lives as long as the program, is never
// written to disk, and is emptied when it reaches 64 entries before a new one
// is stored.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

namespace ostrel::chat_context {

struct SummaryRequest;

// Runs the prompt once on a small model and gives its answer, nothing on any
// failure. It stops by `limit` and soon after `cancel` is set, and stops
// whatever it started when it returns.
using SmallModelRun = std::function<boost::asio::awaitable<std::optional<std::string>>(
    const SummaryRequest& request, std::string prompt, std::chrono::milliseconds limit,
    const std::atomic<bool>& cancel)>;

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
  // The turn's own provider, set once when the program starts; empty: no
  // model summaries.
  SmallModelRun provider;
};

}  // namespace ostrel::chat_context
