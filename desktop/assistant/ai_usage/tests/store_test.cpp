#include "desktop/assistant/ai_usage/store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "core/crypto.h"

namespace ostrel::ostrel_ai_usage {
namespace {

namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ai-usage-store-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path file() const { return dir_ / "ai-usage.sqlite"; }
  Store open() {
    auto s = Store::open(file());
    EXPECT_TRUE(s) << s.error();
    return std::move(*s);
  }
  fs::path dir_;
};

AiUsageDay day(std::string d, std::optional<std::string> project, std::optional<double> cost) {
  return AiUsageDay{std::move(d), "codex", "gpt-5", 1, 10, 2, 5, cost, std::move(project)};
}

AiRuntimeStatus status(const char* runtime, const char* observed) {
  return AiRuntimeStatus::make(runtime, "probe", observed);
}

TEST_F(StoreTest, CreatesAPrivateFileAndAddsTheBlockTimeToAnOldTable) {
  {
    auto db = sqlite::Database::open(file().string(), sqlite::OpenMode::ReadWriteCreate);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE ai_runtime_block (runtime TEXT PRIMARY KEY, until TEXT NOT NULL);"
                         "INSERT INTO ai_runtime_block VALUES('cursor', '2099-01-01T00:00:00+00:00');"));
  }
  ::chmod(file().c_str(), 0644);
  Store store = open();
  struct stat old_file {};
  ASSERT_EQ(::stat(file().c_str(), &old_file), 0);
  EXPECT_EQ(old_file.st_mode & 0777, 0600u) << "an earlier file is narrowed";
  // The old row has an empty block time: any new block replaces it.
  ASSERT_TRUE(store.block("cursor", "2099-02-01T00:00:00+00:00", "bad time"));
  auto statuses = store.statuses(*parse_rfc3339("2026-04-10T12:00:00Z"));
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].blocked_until, "2099-02-01T00:00:00+00:00");

  const fs::path fresh = dir_ / "new.sqlite";
  ASSERT_TRUE(Store::open(fresh));
  fs::create_symlink(fresh, dir_ / "link.sqlite");
  EXPECT_EQ(Store::open(dir_ / "link.sqlite").error(), kStoreUnavailableText) << "a link is not followed";
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StoreTest, DaysAddUpByKeyAndCostsStayAbsentUntilPriced) {
  Store store = open();
  ASSERT_TRUE(store.apply(Batch{{day("2026-04-10", std::nullopt, std::nullopt), day("2026-04-10", "", 0.5)}, {}, {}, {}}));
  ASSERT_TRUE(store.apply(Batch{{day("2026-04-10", std::nullopt, std::nullopt)}, {}, {}, {}}));
  auto days = store.days("2026-04-10", std::nullopt);
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(days[0].turns, 3);
  EXPECT_EQ(days[0].input_tokens, 30);
  EXPECT_EQ(days[0].est_cost_usd, 0.5);
  EXPECT_FALSE(days[0].project);
  EXPECT_TRUE(store.days("2026-04-11", std::nullopt).empty());
  EXPECT_TRUE(store.days("2026-04-01", std::string("claude_code")).empty());
}

TEST_F(StoreTest, AFailingStatusRollsTheWholeBatchBack) {
  Store store = open();
  ASSERT_TRUE(store.database().exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON ai_runtime_status WHEN NEW.runtime = 'cursor' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  Batch batch;
  batch.days.push_back(day("2026-04-10", std::nullopt, 1.0));
  batch.cursors.push_back(Cursor{"k", 10, 10, json::Json::object()});
  batch.statuses = {status("codex", "2026-04-10T12:00:00+00:00"), status("claude_code", "2026-04-10T12:00:00+00:00"),
                    status("cursor", "2026-04-10T12:00:00+00:00")};
  auto applied = store.apply(std::move(batch));
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), "refused");
  EXPECT_TRUE(store.days("2000-01-01", std::nullopt).empty());
  EXPECT_FALSE(store.cursor("k"));
  EXPECT_TRUE(store.statuses(now_utc()).empty());
}

TEST_F(StoreTest, OlderObservationsAndEarlierBlocksNeverReplaceNewerOnes) {
  Store store = open();
  auto newer = status("codex", "2026-04-10T12:00:00+00:00");
  newer.plan = "plus";
  ASSERT_TRUE(store.apply(Batch{{}, {}, {newer}, {}}));
  ASSERT_TRUE(store.apply(Batch{{}, {}, {status("codex", "2026-04-10T11:00:00+00:00")}, {}}));
  const Instant now = *parse_rfc3339("2026-04-10T12:01:00Z");
  EXPECT_EQ(store.statuses(now)[0].plan, "plus");
  ASSERT_TRUE(store.apply(Batch{{}, {}, {status("codex", "2026-04-10T12:00:00+00:00")}, {}}));
  EXPECT_EQ(store.statuses(now)[0].plan, std::nullopt) << "an equal observation replaces";

  ASSERT_TRUE(store.block("cursor", "2026-04-10T15:00:00+00:00", "2026-04-10T12:00:30+00:00"));
  ASSERT_TRUE(store.block("cursor", "2026-04-10T18:00:00+00:00", "2026-04-10T12:00:10+00:00"));
  ASSERT_TRUE(store.block("cursor", "2026-04-10T19:00:00+00:00", "not a time"));
  auto statuses = store.statuses(now);
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[1].runtime, "cursor");
  EXPECT_EQ(statuses[1].source, "manual");
  EXPECT_EQ(statuses[1].blocked_until, "2026-04-10T15:00:00+00:00");
  EXPECT_EQ(statuses[1].state, State::Exhausted);
  EXPECT_EQ(store.statuses(*parse_rfc3339("2026-04-10T16:00:00Z"))[1].state, State::Unknown);
  // A block recorded before the status was last observed does not apply.
  ASSERT_TRUE(store.block("codex", "2026-04-10T15:00:00+00:00", "2026-04-10T11:00:00+00:00"));
  EXPECT_FALSE(store.statuses(now)[0].blocked_until);
  ASSERT_TRUE(store.clear_block("cursor"));
  ASSERT_TRUE(store.clear_block("cursor"));
  EXPECT_EQ(store.statuses(now).size(), 1u);
}

TEST_F(StoreTest, KeepsTheNewest500EventsAndTheOwnersOrder) {
  Store store = open();
  for (int i = 0; i < 501; ++i)
    ASSERT_TRUE(store.record_event(AiFailoverEvent{std::to_string(i), {"codex", "auto"}, {"cursor", "auto"},
                                                   "unavailable", "auto_silent", "normal"}));
  auto all = store.events(1000);
  ASSERT_EQ(all.size(), 500u);
  EXPECT_EQ(all.front().at, "500");
  EXPECT_EQ(all.back().at, "1");
  auto three = store.events(3);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[2].at, "498");

  const std::vector<std::string> defaults = {"codex", "claude_code", "cursor", "local"};
  EXPECT_EQ(store.order(), defaults);
  const std::vector<std::string> normal = {"cursor", "local", "codex", "claude_code"};
  EXPECT_EQ(store.set_order({"cursor", "cursor", "chatgpt", "Codex", "local"}), normal);
  EXPECT_EQ(store.order(), normal);
  ASSERT_TRUE(store.set_setting("order", "{not json"));
  EXPECT_EQ(store.order(), defaults);
}

TEST_F(StoreTest, CursorsReadBackAndUnreadableStateIsNull) {
  Store store = open();
  ASSERT_TRUE(store.apply(Batch{{}, {Cursor{"a", 5, 3, json::Json{{"ids", {"x"}}}}}, {}, {}}));
  auto c = store.cursor("a");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->size, 5);
  EXPECT_EQ(c->offset, 3);
  EXPECT_EQ(c->state["ids"][0], "x");
  ASSERT_TRUE(store.database().exec("UPDATE ai_usage_cursor SET state = '{' WHERE key = 'a'"));
  EXPECT_TRUE(store.cursor("a")->state.is_null());
  EXPECT_FALSE(store.cursor("b"));
  EXPECT_EQ(path_key("/home/o/.codex/sessions/a.jsonl"),
            crypto::sha256_hex("/home/o/.codex/sessions/a.jsonl").substr(0, 32));
  EXPECT_EQ(path_key(std::string("/x/\xff")), path_key("/x/\xef\xbf\xbd"));
}

date::year_month_day ymd(int y, unsigned m, unsigned d) { return {date::year(y), date::month(m), date::day(d)}; }

TEST_F(StoreTest, CloudBatchesAreOfferedUntilTheirDigestIsMarked) {
  Store store = open();
  const auto today = ymd(2026, 4, 10);
  auto empty = store.cloud_batch("owner-a", today);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(*empty) << "never reported, nothing to report";
  const auto device = store.setting("device_id");
  ASSERT_TRUE(device);
  EXPECT_EQ(device->size(), 36u);
  EXPECT_EQ((*device)[14], '4');

  auto two_projects = day("2026-03-31", "a", 0.25);
  auto other_project = day("2026-03-31", "b", std::nullopt);
  ASSERT_TRUE(store.apply(Batch{{two_projects, other_project, day("2025-03-06", std::nullopt, std::nullopt),
                                 day("2025-03-05", std::nullopt, std::nullopt)},
                                {}, {}, {}}));
  auto first = store.cloud_batch("owner-a", today);
  ASSERT_TRUE(first && *first);
  ASSERT_EQ((*first)->days.size(), 2u) << "400 days back, day 400 included, day 401 not";
  EXPECT_EQ((*first)->days[0].day, "2025-03-06");
  EXPECT_EQ((*first)->days[1].turns, 2);
  EXPECT_EQ((*first)->days[1].est_cost_usd, 0.25);
  EXPECT_EQ((*first)->digest, crypto::sha256_hex(cloud_batch_text(*device, (*first)->days)));
  EXPECT_EQ(cloud_batch_text("d", {(*first)->days[0]}),
            R"(["d",[{"day":"2025-03-06","runtime":"codex","model":"gpt-5","turns":1,"inputTokens":10,)"
            R"("cachedInputTokens":2,"outputTokens":5,"estCostUsd":null}]])");
  ASSERT_TRUE(store.mark_cloud_synced("owner-a", (*first)->digest));

  auto second = store.cloud_batch("owner-a", today);
  ASSERT_TRUE(second && *second) << "the 35-day window differs from the marked 400-day one";
  EXPECT_EQ((*second)->days.size(), 1u);
  ASSERT_TRUE(store.mark_cloud_synced("owner-a", (*second)->digest));
  EXPECT_FALSE(*store.cloud_batch("owner-a", today));
  auto other_owner = store.cloud_batch("owner-b", today);
  ASSERT_TRUE(other_owner && *other_owner);
  EXPECT_EQ((*other_owner)->device_id, *device);

  ASSERT_TRUE(store.apply(Batch{{day("2026-04-10", std::nullopt, std::nullopt)}, {}, {}, {}}));
  auto changed = store.cloud_batch("owner-a", today);
  ASSERT_TRUE(changed && *changed);
  EXPECT_EQ((*changed)->days.size(), 2u) << "the whole window again, not only today";
}

}  // namespace
}  // namespace ostrel::ostrel_ai_usage
