// The Telegram archive feed: the one consumer of the helper's message rows.
// It gathers deliveries of one run and account into batches of at most 200,
// turns their rows into archive rows, has a sink queue each batch, and
// raises the run's acknowledgement mark to the batch's highest seq once the
// batch was accepted; a full queue is retried without end, failures four
// times before the helper is stopped.
//
// The mark is cumulative: an acknowledgement of seq n tells the helper that
// every row up to n is stored. So once a batch of a run was dropped
// unaccepted, that run's mark is never raised again: the helper sends the
// unacknowledged rows again in its next run, and the store counts repeats as
// existing rather than losing the dropped rows.
//
// The feed is a task of the program's runtime: it looks at its channel every
// `poll` while it waits, so that the runtime can drop it when the program
// stops.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "desktop/sources/helper_supervisor/supervisor.h"

namespace ostrel::telegram_helper {

using helper_supervisor::Delivery;

struct FeedTimings {
  helper_supervisor::Duration gather = std::chrono::milliseconds(250);  // wait for the next row of a batch
  helper_supervisor::Duration queue_full = std::chrono::seconds(10);
  helper_supervisor::Duration retry_unit = std::chrono::seconds(1);      // failures wait 4, 8, 16, 32 units
  helper_supervisor::Duration poll = std::chrono::milliseconds(25);      // how often a waiting feed looks
};

struct Batch {
  std::vector<Delivery> deliveries;
  std::uint64_t seq = 0;      // the highest seq of its rows
  std::int64_t now = 0;       // Unix seconds when the batch closed
  json::Json rows = json::Json::array();  // the archive rows of its deliveries, in order

  const Delivery& first() const { return deliveries.front(); }
};

enum class CommitOutcome { Accepted, QueueFull, NotReady, Skipped, Failed };

class ArchiveSink {
 public:
  virtual ~ArchiveSink() = default;
  virtual bool allowed(const std::string& owner_key) = 0;
  virtual boost::asio::awaitable<CommitOutcome> commit(const Batch& batch) = 0;
  virtual void stop(const std::string& owner_key, const std::string& reason) = 0;
  virtual boost::asio::awaitable<void> wait(helper_supervisor::Duration duration) = 0;
};

inline constexpr std::size_t kBatchRows = 200;

// The archive rows of a batch's deliveries at `now`; rows that cannot be
// archived are left out.
json::Json archive_rows(const std::vector<Delivery>& deliveries, std::int64_t now);

class ArchiveFeed {
 public:
  using Clock = std::function<std::int64_t()>;  // Unix seconds

  ArchiveFeed(channel::Receiver<Delivery> receiver, ArchiveSink& sink, FeedTimings timings, Clock clock = {})
      : receiver_(std::move(receiver)), sink_(sink), timings_(timings), clock_(std::move(clock)) {}

  // Runs until the channel is closed and empty.
  boost::asio::awaitable<void> run();

 private:
  boost::asio::awaitable<std::variant<Delivery, channel::Empty, channel::Closed>> receive_within(
      helper_supervisor::Duration limit);
  boost::asio::awaitable<std::optional<Batch>> next_batch();
  boost::asio::awaitable<void> deliver(Batch& batch);
  void dropped(const std::string& run);
  bool was_dropped(const std::string& run) const;

  channel::Receiver<Delivery> receiver_;
  ArchiveSink& sink_;
  FeedTimings timings_;
  Clock clock_;
  std::optional<Delivery> held_;
  bool closed_ = false;
  std::deque<std::string> dropped_runs_;  // the newest few runs that lost a batch
};

}  // namespace ostrel::telegram_helper
