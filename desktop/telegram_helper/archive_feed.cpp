#include "desktop/telegram_helper/archive_feed.h"

#include <algorithm>

namespace ostrel::telegram_helper {

namespace {

constexpr std::size_t kDroppedRunsKept = 64;
constexpr int kFailuresBeforeStop = 5;

bool same_batch(const Delivery& first, const Delivery& next) {
  return first.run == next.run && first.account == next.account;
}

}  // namespace

std::optional<Batch> ArchiveFeed::next_batch() {
  Batch batch;
  if (held_) {
    batch.deliveries.push_back(std::move(*held_));
    held_.reset();
  } else {
    while (batch.deliveries.empty()) {
      if (closed_) return std::nullopt;
      auto item = receiver_.receive_for(std::chrono::hours(1));
      if (auto* delivery = std::get_if<Delivery>(&item)) batch.deliveries.push_back(std::move(*delivery));
      if (std::holds_alternative<channel::Closed>(item)) closed_ = true;
    }
  }
  while (batch.deliveries.size() < kBatchRows && !closed_) {
    auto item = receiver_.receive_for(timings_.gather);
    if (std::holds_alternative<channel::Closed>(item)) closed_ = true;
    auto* delivery = std::get_if<Delivery>(&item);
    if (delivery == nullptr) break;
    if (!same_batch(batch.first(), *delivery)) {
      held_ = std::move(*delivery);
      break;
    }
    batch.deliveries.push_back(std::move(*delivery));
  }
  for (const auto& delivery : batch.deliveries) batch.seq = std::max(batch.seq, delivery.seq);
  return batch;
}

void ArchiveFeed::deliver(Batch& batch) {
  const std::string& owner = batch.first().owner_key;
  int failures = 0;
  for (;;) {
    if (!sink_.allowed(owner)) return dropped(batch.first().run);
    switch (sink_.commit(batch)) {
      case CommitOutcome::Accepted:
        if (!was_dropped(batch.first().run)) batch.deliveries.front().ack.raise(batch.seq);
        return;
      case CommitOutcome::QueueFull:
        sink_.wait(timings_.queue_full);
        continue;
      case CommitOutcome::NotReady:
        sink_.stop(owner, "archive_not_ready");
        return dropped(batch.first().run);
      case CommitOutcome::Skipped:
        return dropped(batch.first().run);
      case CommitOutcome::Failed:
        if (++failures >= kFailuresBeforeStop) {
          sink_.stop(owner, "archive_unavailable");
          return dropped(batch.first().run);
        }
        sink_.wait(timings_.retry_unit * (2 << failures));
        continue;
    }
  }
}

void ArchiveFeed::dropped(const std::string& run) {
  if (was_dropped(run)) return;
  dropped_runs_.push_back(run);
  if (dropped_runs_.size() > kDroppedRunsKept) dropped_runs_.pop_front();
}

bool ArchiveFeed::was_dropped(const std::string& run) const {
  return std::find(dropped_runs_.begin(), dropped_runs_.end(), run) != dropped_runs_.end();
}

void ArchiveFeed::run() {
  while (auto batch = next_batch()) deliver(*batch);
}

}  // namespace ostrel::telegram_helper
