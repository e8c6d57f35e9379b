// Cheap, exact facts about one direct iMessage conversation that automatic
// replies check before and after every step: an activity token that changes
// whenever anything happens in the conversation (or its route changes), when
// the person and the owner last wrote, whether the person answered inside a
// window, and the owner's recent messages to other people as style samples.
//
// Only one-to-one chats with the peer count, and tapbacks and other
// associated messages never do. Each function opens its own read-only
// connection (or, for TimesReader, reuses its own), runs one query and
// closes it; all block. The asynchronous
// wrappers check read access first, run the read on the blocking pool and
// check liveness again afterwards.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/sqlite.h"
#include "desktop/app/app_handle.h"

namespace ostrel::message_actions {

namespace fs = std::filesystem;

// The statement that counts the direct conversation with a peer (?1).
extern const char kActivitySql[];

// 64 lower-case hexadecimal digits.
std::expected<std::string, std::string> direct_activity(const fs::path& path, std::string_view peer);

struct ConversationTimes {
  std::int64_t person = 0;  // the person's last message, 0 for none
  std::int64_t owner = 0;   // the owner's last message, 0 for none
  bool operator==(const ConversationTimes&) const = default;
};
std::expected<ConversationTimes, std::string> direct_times(const fs::path& path, std::string_view peer);

// The times of many conversations, by peer. A peer that is no conversation
// address is left out; one without a direct conversation reads {0, 0}.
using PeerTimes = std::map<std::string, ConversationTimes, std::less<>>;

// One read-only connection kept across the times reads of one pass (an
// auto-reply tick) instead of one connection per read. Every read starts
// its own read transaction, so it sees what Messages wrote since the last
// one; the file is reopened when the path no longer names the same regular
// file, and after any failed read. Safe to share between threads.
class TimesReader {
 public:
  std::expected<ConversationTimes, std::string> times(const fs::path& path, std::string_view peer);
  // Every peer's times in one read transaction through one statement.
  std::expected<PeerTimes, std::string> times_of(const fs::path& path, const std::vector<std::string>& peers);

 private:
  // The kept connection to `path`, opened again when the file changed.
  std::expected<sqlite::Database*, std::string> connection(const fs::path& path);

  std::mutex lock_;
  std::optional<sqlite::Database> db_;
  fs::path path_;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
};

// The person's latest message in (start, end], 0 when none.
std::expected<double, std::string> reply_timestamp(const fs::path& path, std::string_view peer, std::int64_t start,
                                                   std::int64_t end);

// The owner's messages to other people's direct chats after `start`, newest
// first, each cut to 120 characters, at most 200.
std::expected<std::vector<std::string>, std::string> sent_texts(const fs::path& path, std::string_view peer,
                                                                std::int64_t start);

// At most `limit` distinct (ignoring letter case) trimmed sent texts that
// `keep` accepts, newest first.
std::expected<std::vector<std::string>, std::string> style_samples_of(const std::vector<std::string>& texts,
                                                                      const std::function<bool(std::string_view)>& keep,
                                                                      std::size_t limit);
boost::asio::awaitable<std::expected<std::vector<std::string>, std::string>> style_samples(
    app::AppHandle app, fs::path path, std::string peer, std::int64_t start, std::size_t limit,
    std::function<bool(std::string_view)> keep);

// The guarded wrappers, under the account generation the caller checked.
boost::asio::awaitable<std::expected<std::string, std::string>> activity_token(app::AppHandle app,
                                                                              std::uint64_t account_generation,
                                                                              std::string peer);
boost::asio::awaitable<std::expected<ConversationTimes, std::string>> latest_times(app::AppHandle app,
                                                                                  std::uint64_t account_generation,
                                                                                  std::string peer);
// As latest_times, reading through `reader`'s connection.
boost::asio::awaitable<std::expected<ConversationTimes, std::string>> latest_times(app::AppHandle app,
                                                                                  std::uint64_t account_generation,
                                                                                  std::string peer,
                                                                                  std::shared_ptr<TimesReader> reader);
// Every peer's times in one guarded read through `reader`'s connection: one
// access and liveness check before and after the whole batch.
boost::asio::awaitable<std::expected<PeerTimes, std::string>> latest_times_of(app::AppHandle app,
                                                                             std::uint64_t account_generation,
                                                                             std::vector<std::string> peers,
                                                                             std::shared_ptr<TimesReader> reader);
boost::asio::awaitable<std::expected<double, std::string>> latest_local_reply(app::AppHandle app,
                                                                             std::uint64_t account_generation,
                                                                             std::string peer, std::int64_t start,
                                                                             std::int64_t end);

}  // namespace ostrel::message_actions
