// Crash safety of the replica: a worker killed with SIGKILL while it applies
// a large page leaves a store that opens cleanly, with that page wholly
// applied or not at all, and everything committed before it intact.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "core/process.h"
#include "core/sqlite.h"
#include "worker_process.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;
using namespace std::chrono_literals;

constexpr std::size_t kBigRecords = 500;
constexpr std::size_t kBigValueBytes = 8'000;  // a page of about 4 MB

Json page(std::optional<std::string> cursor, std::optional<std::string> next, Json records,
          std::string collection = "people") {
  Json p = {{"schema", 1},
            {"owner", kOwner},
            {"snapshot", "s1"},
            {"collection", std::move(collection)},
            {"cursor", cursor ? Json(*cursor) : Json(nullptr)},
            {"next_cursor", next ? Json(*next) : Json(nullptr)},
            {"records", std::move(records)}};
  return {{"command", "apply"}, {"page", p}};
}

Json big_records() {
  Json out = Json::array();
  for (std::size_t i = 0; i < kBigRecords; ++i) {
    out.push_back({{"id", "big" + std::to_string(i)},
                   {"version", "v1"},
                   {"value", {{"i", i}, {"text", std::string(kBigValueBytes, static_cast<char>('a' + i % 26))}}}});
  }
  return out;
}

Json read(std::string collection, std::string id) {
  return {{"command", "read"}, {"collection", std::move(collection)}, {"record", std::move(id)}};
}

struct StoreState {
  std::string integrity;
  std::int64_t big_rows = -1;
  std::int64_t big_receipts = -1;
  std::string people_cursor;
  std::int64_t earlier_rows = -1;
};

// Read straight from the file with the store key, as a fresh process would.
StoreState inspect(const TempStore& store) {
  StoreState s;
  auto db = sqlite::Database::open(store.db(), sqlite::OpenMode::ReadWrite);
  if (!db || !db->key_raw(Bytes(32, 7))) return s;
  s.integrity = sqlite::query_text(*db, "PRAGMA integrity_check")->value_or("");
  s.big_rows = **sqlite::query_int64(*db, "SELECT COUNT(*) FROM records WHERE id LIKE 'big%'");
  s.big_receipts = **sqlite::query_int64(*db, "SELECT COUNT(*) FROM page_receipts WHERE cursor='\"c1\"'");
  s.people_cursor = sqlite::query_text(*db, "SELECT cursor FROM collections WHERE name='people'")->value_or("null");
  s.earlier_rows = **sqlite::query_int64(*db, "SELECT COUNT(*) FROM records WHERE id NOT LIKE 'big%'");
  return s;
}

// A worker that has applied the pages committed before the big one and
// has been sent the big page; `elapsed` is how long it took to answer.
struct LiveWorker {
  process::Child child;
  bool answered = false;
  std::chrono::milliseconds elapsed{0};
};

std::optional<process::Child> start_and_send(const TempStore& store, const std::string& big_page) {
  auto deadline = process::Clock::now() + 60s;
  auto worker = process::Child::spawn({.argv = {worker_path(), store.db()}});
  if (!worker || !worker->write_stdin(handshake(), deadline) ||
      worker->read_line(1 << 20, deadline).status != process::LineStatus::Line ||
      !worker->write_stdin(big_page, deadline)) {
    return std::nullopt;
  }
  return std::move(*worker);
}

TEST(LifeGraphCrash, AKilledApplyLeavesThePageWhollyAppliedOrNotAtAll) {
  const std::string big_page = request("big", page("c1", "c2", big_records()));
  const std::string committed_before =
      handshake() +
      request("1", {{"command", "begin"}, {"snapshot", "s1"}, {"collections", {"people", "chats"}}}) +
      request("2", page(std::nullopt, std::nullopt, Json::array({{{"id", "chat"}, {"version", "v1"}}}), "chats")) +
      request("3", page(std::nullopt, "c1", Json::array({{{"id", "p1"}, {"version", "v1"}, {"value", 1}}})));
  auto prepared_store = [&](const TempStore& store) {
    auto before = run_worker({store.db()}, committed_before);
    return before.exit_status == 0 && before.lines().size() == 4;
  };

  // How long this machine takes from the page's last byte to its reply;
  // the kills below are spread over that time and a little beyond.
  std::chrono::milliseconds apply_time{0};
  {
    TempStore store;
    ASSERT_TRUE(prepared_store(store));
    auto start = process::Clock::now();
    auto worker = start_and_send(store, big_page);
    ASSERT_TRUE(worker);
    start = process::Clock::now();
    ASSERT_EQ(worker->read_line(1 << 20, start + 60s).status, process::LineStatus::Line);
    apply_time = std::chrono::duration_cast<std::chrono::milliseconds>(process::Clock::now() - start);
  }

  int applied_when_killed = 0, not_applied_when_killed = 0;
  for (int tenth = 0; tenth <= 12; ++tenth) {
    const auto delay = apply_time * tenth / 10;
    SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " ms");
    TempStore store;
    ASSERT_TRUE(prepared_store(store));
    auto worker = start_and_send(store, big_page);
    ASSERT_TRUE(worker);
    std::this_thread::sleep_for(delay);
    bool replied =
        worker->read_line(1 << 20, process::Clock::now() + 1ms).status == process::LineStatus::Line;
    worker->kill();

    // Wholly applied (rows, receipt and cursor together) or not at all.
    StoreState state = inspect(store);
    EXPECT_EQ(state.integrity, "ok");
    EXPECT_EQ(state.earlier_rows, 2);
    if (state.big_rows == 0) {
      EXPECT_EQ(state.big_receipts, 0);
      EXPECT_EQ(state.people_cursor, "c1");
      EXPECT_FALSE(replied);
    } else {
      EXPECT_EQ(state.big_rows, static_cast<std::int64_t>(kBigRecords));
      EXPECT_EQ(state.big_receipts, 1);
      EXPECT_EQ(state.people_cursor, "c2");
    }
    if (!replied) ++(state.big_rows == 0 ? not_applied_when_killed : applied_when_killed);

    // The worker opens the store again and the mirror goes on from there.
    auto after = run_worker({store.db()}, handshake() + big_page +
                                              request("last", page("c2", std::nullopt, Json::array())) +
                                              request("act", {{"command", "activate"}, {"snapshot", "s1"}}) +
                                              request("r1", read("people", "big499")) +
                                              request("r2", read("people", "p1")) + request("r3", read("chats", "chat")));
    ASSERT_EQ(after.exit_status, 0) << after.error;
    auto lines = after.lines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[1], std::string(R"({"id":"big","owner":"owner-1","result":{"applied":")") +
                            (state.big_rows == 0 ? "New" : "Replay") + R"("}})");
    EXPECT_EQ(lines[3], R"({"id":"act","owner":"owner-1","result":{"active":true}})");
    EXPECT_NE(lines[4].find(R"("id":"big499")"), std::string::npos) << lines[4];
    EXPECT_EQ(lines[5], R"({"id":"r2","owner":"owner-1","result":{"record":{"id":"p1","value":1,"version":"v1"}}})");
    EXPECT_EQ(lines[6], R"({"id":"r3","owner":"owner-1","result":{"record":{"id":"chat","value":null,"version":"v1"}}})");
  }
  std::cout << "[ crash    ] apply took " << apply_time.count() << " ms; killed before its reply: "
            << not_applied_when_killed << " times with nothing applied, " << applied_when_killed
            << " times with the page committed\n";
}

}  // namespace
}  // namespace ostrel::worker::testing
