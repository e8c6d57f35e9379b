#include "desktop/sources/telegram_helper/archive_feed.h"

#include <algorithm>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/sources/telegram_helper/archive_rows.h"

namespace ostrel::telegram_helper {

namespace {

namespace asio = boost::asio;

constexpr std::size_t kDroppedRunsKept = 64;
constexpr int kFailuresBeforeStop = 5;

bool same_batch(const Delivery& first, const Delivery& next) {
  return first.run == next.run && first.account == next.account;
}

std::int64_t unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

json::Json archive_rows(const std::vector<Delivery>& deliveries, std::int64_t now) {
  json::Json rows = json::Json::array();
  for (const auto& delivery : deliveries) {
    if (auto row = whatsapp_archive::to_input(delivery.row, delivery.account, delivery.media_folder, now)) {
      rows.push_back(std::move(*row));
    }
  }
  return rows;
}

asio::awaitable<std::variant<Delivery, channel::Empty, channel::Closed>> ArchiveFeed::receive_within(
    helper_supervisor::Duration limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    auto item = receiver_.try_receive();
    if (!std::holds_alternative<channel::Empty>(item)) co_return item;
    auto now = std::chrono::steady_clock::now();
    if (now >= until) co_return item;
    timer.expires_after(std::min<helper_supervisor::Duration>(timings_.poll, until - now));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<std::optional<Batch>> ArchiveFeed::next_batch() {
  Batch batch;
  if (held_) {
    batch.deliveries.push_back(std::move(*held_));
    held_.reset();
  } else {
    while (batch.deliveries.empty()) {
      if (closed_) co_return std::nullopt;
      auto item = co_await receive_within(std::chrono::hours(1));
      if (auto* delivery = std::get_if<Delivery>(&item)) batch.deliveries.push_back(std::move(*delivery));
      if (std::holds_alternative<channel::Closed>(item)) closed_ = true;
    }
  }
  while (batch.deliveries.size() < kBatchRows && !closed_) {
    auto item = co_await receive_within(timings_.gather);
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
  batch.now = clock_ ? clock_() : unix_seconds();
  batch.rows = archive_rows(batch.deliveries, batch.now);
  co_return batch;
}

asio::awaitable<void> ArchiveFeed::deliver(Batch& batch) {
  const std::string owner = batch.first().owner_key;
  const std::string run = batch.first().run;
  int failures = 0;
  for (;;) {
    if (!sink_.allowed(owner)) co_return dropped(run);
    switch (co_await sink_.commit(batch)) {
      case CommitOutcome::Accepted:
        if (!was_dropped(run)) batch.deliveries.front().ack.raise(batch.seq);
        co_return;
      case CommitOutcome::QueueFull:
        co_await sink_.wait(timings_.queue_full);
        continue;
      case CommitOutcome::NotReady:
        sink_.stop(owner, "archive_not_ready");
        co_return dropped(run);
      case CommitOutcome::Skipped:
        co_return dropped(run);
      case CommitOutcome::Failed:
        if (++failures >= kFailuresBeforeStop) {
          sink_.stop(owner, "archive_unavailable");
          co_return dropped(run);
        }
        co_await sink_.wait(timings_.retry_unit * (2 << failures));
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

asio::awaitable<void> ArchiveFeed::run() {
  while (auto batch = co_await next_batch()) co_await deliver(*batch);
}

}  // namespace ostrel::telegram_helper
