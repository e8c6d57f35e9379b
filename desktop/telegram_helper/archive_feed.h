// The Telegram archive feed: the one consumer of the helper's message rows.
// It gathers deliveries of one run and account into batches of at most 200,
// has a sink queue each batch, and raises the run's acknowledgement mark to
// the batch's highest seq once the batch was accepted; a full queue is
// retried without end, failures four times before the helper is stopped.
//
// The mark is cumulative: an acknowledgement of seq n tells the helper that
// every row up to n is stored. So once a batch of a run was dropped
// unaccepted, that run's mark is never raised again: the helper sends the
// unacknowledged rows again in its next run, and the store counts repeats as
// existing rather than losing the dropped rows.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "desktop/helper_supervisor/supervisor.h"

namespace ostrel::telegram_helper {

using helper_supervisor::Delivery;

struct FeedTimings {
  helper_supervisor::Duration gather = std::chrono::milliseconds(250);  // wait for the next row of a batch
  helper_supervisor::Duration queue_full = std::chrono::seconds(10);
  helper_supervisor::Duration retry_unit = std::chrono::seconds(1);      // failures wait 4, 8, 16, 32 units
};

struct Batch {
  std::vector<Delivery> deliveries;
  std::uint64_t seq = 0;  // the highest seq of its rows

  const Delivery& first() const { return deliveries.front(); }
};

enum class CommitOutcome { Accepted, QueueFull, NotReady, Skipped, Failed };

class ArchiveSink {
 public:
  virtual ~ArchiveSink() = default;
  virtual bool allowed(const std::string& owner_key) = 0;
  virtual CommitOutcome commit(const Batch& batch) = 0;
  virtual void stop(const std::string& owner_key, const std::string& reason) = 0;
  virtual void wait(helper_supervisor::Duration duration) = 0;
};

inline constexpr std::size_t kBatchRows = 200;

class ArchiveFeed {
 public:
  ArchiveFeed(channel::Receiver<Delivery> receiver, ArchiveSink& sink, FeedTimings timings)
      : receiver_(std::move(receiver)), sink_(sink), timings_(timings) {}

  // Runs until the channel is closed and empty.
  void run();

 private:
  std::optional<Batch> next_batch();
  void deliver(Batch& batch);
  void dropped(const std::string& run);
  bool was_dropped(const std::string& run) const;

  channel::Receiver<Delivery> receiver_;
  ArchiveSink& sink_;
  FeedTimings timings_;
  std::optional<Delivery> held_;
  bool closed_ = false;
  std::deque<std::string> dropped_runs_;  // the newest few runs that lost a batch
};

}  // namespace ostrel::telegram_helper
