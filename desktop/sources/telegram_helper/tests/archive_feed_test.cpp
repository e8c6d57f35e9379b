// The archive feed against a scripted sink: batches of at most 200 rows of
// one run, the acknowledgement mark at each accepted batch's highest seq,
// full queues retried, failures given up after the fifth, and no mark for a
// run once one of its batches was dropped.
#include <gtest/gtest.h>

#include <deque>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "desktop/sources/telegram_helper/archive_feed.h"

namespace {

using namespace ostrel::telegram_helper;
using namespace std::chrono_literals;
namespace hs = ostrel::helper_supervisor;

struct ScriptedSink : ArchiveSink {
  std::deque<CommitOutcome> outcomes;  // then Accepted
  bool open = true;
  struct Commit {
    std::string run;
    std::size_t rows;
    std::uint64_t seq;
    std::uint64_t mark_before;
  };
  std::vector<Commit> commits;
  std::vector<std::string> stops;
  std::vector<hs::Duration> waits;

  bool allowed(const std::string&) override { return open; }
  boost::asio::awaitable<CommitOutcome> commit(const Batch& batch) override {
    commits.push_back({batch.first().run, batch.deliveries.size(), batch.seq, batch.first().ack.get()});
    if (outcomes.empty()) co_return CommitOutcome::Accepted;
    auto next = outcomes.front();
    outcomes.pop_front();
    co_return next;
  }
  void stop(const std::string& owner, const std::string& reason) override { stops.push_back(owner + " " + reason); }
  boost::asio::awaitable<void> wait(hs::Duration duration) override {
    waits.push_back(duration);
    co_return;
  }
};

struct HelperRun {
  std::string id;
  hs::AckHandle ack;
};

// Feeds the deliveries (run, seq) in order and runs the feed until all are taken.
void feed(ScriptedSink& sink, const std::vector<std::pair<HelperRun*, std::uint64_t>>& rows) {
  auto [sender, receiver] = ostrel::channel::bounded<Delivery>(1024);
  {
    auto held = std::move(sender);  // dropped once the rows are in: the feed then ends
    for (auto [run, seq] : rows) {
      ASSERT_TRUE(held.try_send(Delivery{"owner-1", run->id, "77", "/tmp", ostrel::json::Json::object(), seq, run->ack}));
    }
  }
  ArchiveFeed feed(std::move(receiver), sink, FeedTimings{1ms, 10s, 1s, 1ms});
  boost::asio::io_context io;
  boost::asio::co_spawn(io, feed.run(), boost::asio::detached);
  io.run();
}

std::vector<std::pair<HelperRun*, std::uint64_t>> rows_of(HelperRun& run, std::uint64_t first, std::uint64_t last) {
  std::vector<std::pair<HelperRun*, std::uint64_t>> rows;
  for (auto seq = first; seq <= last; ++seq) rows.emplace_back(&run, seq);
  return rows;
}

TEST(TelegramArchiveFeed, BatchesOf200AckedAtTheirSeqs) {
  HelperRun run{"run-a"};
  ScriptedSink sink;
  feed(sink, rows_of(run, 1, 450));
  ASSERT_EQ(sink.commits.size(), 3u);
  EXPECT_EQ(sink.commits[0].rows, 200u);
  EXPECT_EQ(sink.commits[1].rows, 200u);
  EXPECT_EQ(sink.commits[2].rows, 50u);
  EXPECT_EQ(sink.commits[1].mark_before, 200u);
  EXPECT_EQ(sink.commits[2].mark_before, 400u);
  EXPECT_EQ(sink.commits[2].seq, 450u);
  EXPECT_EQ(run.ack.get(), 450u);
}

TEST(TelegramArchiveFeed, AnotherRunClosesTheBatch) {
  HelperRun first{"run-a"}, second{"run-b"};
  ScriptedSink sink;
  auto rows = rows_of(first, 1, 3);
  auto more = rows_of(second, 1, 2);
  rows.insert(rows.end(), more.begin(), more.end());
  feed(sink, rows);
  ASSERT_EQ(sink.commits.size(), 2u);
  EXPECT_EQ(first.ack.get(), 3u);
  EXPECT_EQ(second.ack.get(), 2u);
}

TEST(TelegramArchiveFeed, FullQueuesAreRetriedAndFailuresGivenUp) {
  HelperRun run{"run-a"};
  ScriptedSink full;
  full.outcomes = {CommitOutcome::QueueFull, CommitOutcome::QueueFull};
  feed(full, rows_of(run, 1, 5));
  EXPECT_EQ(full.waits, (std::vector<hs::Duration>{10s, 10s}));
  EXPECT_EQ(run.ack.get(), 5u);
  EXPECT_TRUE(full.stops.empty());

  HelperRun failing{"run-b"};
  ScriptedSink failed;
  failed.outcomes.assign(5, CommitOutcome::Failed);
  feed(failed, rows_of(failing, 1, 5));
  EXPECT_EQ(failed.waits, (std::vector<hs::Duration>{4s, 8s, 16s, 32s}));
  EXPECT_EQ(failed.stops, std::vector<std::string>{"owner-1 archive_unavailable"});
  EXPECT_EQ(failing.ack.get(), 0u);

  HelperRun conflicting{"run-c"};
  ScriptedSink not_ready;
  not_ready.outcomes = {CommitOutcome::NotReady};
  feed(not_ready, rows_of(conflicting, 1, 5));
  EXPECT_EQ(not_ready.stops, std::vector<std::string>{"owner-1 archive_not_ready"});
}

TEST(TelegramArchiveFeed, NoMarkCoversADroppedBatch) {
  for (auto outcome : {CommitOutcome::Skipped, CommitOutcome::NotReady, CommitOutcome::Failed}) {
    HelperRun run{"run-a"}, next{"run-b"};
    ScriptedSink sink;
    sink.outcomes.assign(outcome == CommitOutcome::Failed ? 5 : 1, outcome);
    auto rows = rows_of(run, 1, 450);  // the first batch is dropped, the next two accepted
    auto later = rows_of(next, 1, 3);
    rows.insert(rows.end(), later.begin(), later.end());
    feed(sink, rows);
    EXPECT_EQ(run.ack.get(), 0u);
    EXPECT_EQ(next.ack.get(), 3u);  // a new run starts clean
  }
  HelperRun run{"run-a"};
  ScriptedSink closed;
  closed.open = false;
  feed(closed, rows_of(run, 1, 3));
  EXPECT_TRUE(closed.commits.empty());
  EXPECT_EQ(run.ack.get(), 0u);
}

}  // namespace
