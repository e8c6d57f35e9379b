#include "desktop/assistant/ai_usage/reader.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>

#include "desktop/assistant/ai_usage/tests/log_fixture.h"
#include "desktop/assistant/ai_usage/tests/zone_guard.h"

namespace ostrel::ostrel_ai_usage {
namespace {

namespace fs = std::filesystem;
using json::Json;

std::string token_count(const char* time, int input, int cached, int output, const char* extra = "") {
  return std::string(R"({"timestamp":")") + time + R"(","type":"event_msg","payload":{"type":"token_count","info":)" +
         R"({"total_token_usage":{"input_tokens":)" + std::to_string(input) + R"(,"cached_input_tokens":)" +
         std::to_string(cached) + R"(,"output_tokens":)" + std::to_string(output) +
         R"(},"last_token_usage":{"input_tokens":7,"cached_input_tokens":1,"output_tokens":2}})" + extra + "}}\n";
}

class SessionLogs : public HomeFixture {
 protected:
  Batch pass_codex(std::uint64_t budget = kBudget) {
    Batch batch;
    last_codex_ = codex::collect(home_ / ".codex/sessions", store(), batch, budget);
    budget_left_ = budget;
    return batch;
  }
  Batch pass_claude(std::uint64_t budget = kBudget) {
    Batch batch;
    last_models_ = claude::collect(home_ / ".claude/projects", store(), batch, budget);
    budget_left_ = budget;
    return batch;
  }
  static AiUsageDay only_day(const Batch& batch) {
    EXPECT_EQ(batch.days.size(), 1u);
    return batch.days.empty() ? AiUsageDay{} : batch.days[0];
  }
  static constexpr std::uint64_t kBudget = 1'000'000;
  codex::CodexPass last_codex_;
  std::vector<std::string> last_models_;
  std::uint64_t budget_left_ = 0;
};

TEST_F(SessionLogs, CodexCountsTurnsByDifferenceAndKeepsTheNewestRateLimits) {
  ZoneGuard zone("UTC");
  const char* limits =
      R"(,"rate_limits":{"primary":{"window_minutes":300,"used_percent":99.6,"resets_at":1776000000},)"
      R"("plan_type":"plus","rate_limit_reached_type":"x"})";
  write(".codex/sessions/2026/04/10/a.jsonl",
        R"({"timestamp":"2026-04-10T10:00:00Z","type":"session_meta","payload":{"cwd":"/home/o/ostrel"}})" "\n"
        + token_count("2026-04-10T10:00:30Z", 50, 0, 5) +  // before any model: "unknown"
        R"({"timestamp":"2026-04-10T10:01:00Z","type":"turn_context","payload":{"model":"gpt-5"}})" "\n"
        + token_count("2026-04-10T10:02:00Z", 1000, 400, 100, limits)
        + token_count("2026-04-10T10:03:00Z", 1500, 400, 150)
        + token_count("2026-04-10T10:04:00Z", 100, 0, 10)   // totals went down: last_token_usage
        + R"({"timestamp":"2026-04-10T10:05:00Z","type":"event_msg","payload":{"type": "token_count",)"
          R"("info":{"total_token_usage":{"input_tokens":999999}}}})" "\n"
        + R"({"timestamp":"2026-04-10T10:06:00Z","type":"event_msg","payload":{"type":"task_complete",)"
          R"("error":{"codex_error_info":"usage_limit_exceeded","message":"You've hit your usage limit. Try again at 3:30 PM."}}})" "\n"
        + R"({"timestamp":"2026-04-10T10:07:00Z","type":"event_msg","payload":{"type":"task_complete",)"
          R"("error":{"codex_error_info":"usage_limit_exceeded"}}})" "\n"
        + "\n");
  Batch batch = pass_codex();
  ASSERT_EQ(batch.days.size(), 2u);
  const AiUsageDay& model = batch.days[0].model == "gpt-5" ? batch.days[0] : batch.days[1];
  const AiUsageDay& unknown = batch.days[0].model == "gpt-5" ? batch.days[1] : batch.days[0];
  EXPECT_EQ(unknown.turns, 1);
  EXPECT_EQ(unknown.input_tokens, 50);
  EXPECT_FALSE(unknown.est_cost_usd);
  EXPECT_EQ(model.turns, 3);
  EXPECT_EQ(model.input_tokens, (950 - 400) + 500 + (7 - 1));
  EXPECT_EQ(model.cached_input_tokens, 401);
  EXPECT_EQ(model.output_tokens, 95 + 50 + 2);
  EXPECT_EQ(model.project, "ostrel");
  EXPECT_EQ(model.day, "2026-04-10");
  ASSERT_TRUE(model.est_cost_usd);
  EXPECT_EQ(last_codex_.models, std::vector<std::string>{"gpt-5"});
  ASSERT_TRUE(last_codex_.status);
  EXPECT_EQ(last_codex_.status->observed_at, "2026-04-10T10:02:00+00:00");
  EXPECT_EQ(last_codex_.status->windows[0].used_percent, 100.0);
  EXPECT_EQ(last_codex_.status->plan, "plus");
  ASSERT_EQ(batch.blocks.size(), 2u);
  EXPECT_EQ(batch.blocks[0].until, "2026-04-10T15:30:00+00:00");
  EXPECT_EQ(batch.blocks[1].until, "2026-04-10T11:07:00+00:00");
  EXPECT_EQ(batch.blocks[1].at, "2026-04-10T10:07:00+00:00");
  ASSERT_EQ(batch.cursors.size(), 1u);
  EXPECT_EQ(batch.cursors[0].state["prev"], Json::array({100, 0, 10}));
}

TEST_F(SessionLogs, ClaudeCountsEachAnswerOnceAndTurnsLimitEntriesIntoBlocks) {
  ZoneGuard zone("Europe/Berlin");
  auto answer = [](const char* id_member, const char* usage) {
    return std::string(R"({"type":"assistant","timestamp":"2026-04-10T23:30:00Z","cwd":"/w/site/",)") + id_member +
           R"("message":{"model":"claude-sonnet-4-5",)" + usage + "}}\n";
  };
  write(".claude/projects/site/s.jsonl",
        answer(R"("requestId":"r0",)", R"("id":"m1","usage":{"input_tokens":10,"cache_creation_input_tokens":5,"cache_read_input_tokens":100,"output_tokens":20})")
        + answer("", R"("id":"m1","usage":{"input_tokens":10,"output_tokens":20})")
        + answer(R"("requestId":"r2",)", R"("usage":{"input_tokens":1})")
        + answer("", R"("usage":{})") + answer("", R"("usage":{})")
        + answer("", R"("id":"m9")")
        + R"({"type":"assistant","timestamp":"2026-04-10T12:00:00Z","error":"rate_limit","message":{"model":"<synthetic>","content":[{"type":"text","text":"anything"}]}})" "\n"
        + R"({"type":"assistant","timestamp":"2026-04-10T12:00:00Z","isApiErrorMessage":true,"message":{"model":"<synthetic>","content":[{"type":"text","text":"Connection reset"}]}})" "\n"
        + R"({"type":"assistant","timestamp":"2026-04-10T12:00:00Z","isApiErrorMessage":true,"message":{"model":"<synthetic>","content":[{"x":1},{"text":"Claude usage limit reached|resets 3pm"}]}})" "\n");
  Batch batch = pass_claude();
  const AiUsageDay day = only_day(batch);
  EXPECT_EQ(day.day, "2026-04-11") << "23:30 UTC is the next day in Berlin";
  EXPECT_EQ(day.turns, 4) << "m1 once, r2, and two lines without any id";
  EXPECT_EQ(day.input_tokens, 16);
  EXPECT_EQ(day.cached_input_tokens, 100);
  EXPECT_EQ(day.output_tokens, 20);
  EXPECT_EQ(day.project, "site");
  EXPECT_EQ(last_models_, std::vector<std::string>{"claude-sonnet-4-5"});
  ASSERT_EQ(batch.blocks.size(), 2u);
  EXPECT_EQ(batch.blocks[0].until, "2026-04-10T13:00:00+00:00");
  EXPECT_EQ(batch.blocks[1].until, "2026-04-10T13:00:00+00:00") << "3pm in Berlin";
  EXPECT_EQ(batch.cursors[0].state["ids"], Json::array({"m1", "r2"}));
}

TEST_F(SessionLogs, AClaudeAnswerWithANegativeCountCountsItAsNone) {
  write(".claude/projects/site/s.jsonl",
        R"({"type":"assistant","timestamp":"2026-04-10T12:00:00Z","requestId":"r0","message":{"id":"m1",)"
        R"("model":"claude-sonnet-4-5","usage":{"input_tokens":-1000000,"output_tokens":1000000}}})" "\n");
  const AiUsageDay day = only_day(pass_claude());
  EXPECT_EQ(day.input_tokens, 0);
  EXPECT_EQ(day.output_tokens, 1'000'000);
  ASSERT_TRUE(day.est_cost_usd);
  EXPECT_DOUBLE_EQ(*day.est_cost_usd, 15.0) << "the output's price alone";
}

TEST_F(SessionLogs, AHalfWrittenLineIsCountedOnceItIsWhole) {
  const std::string line = R"({"type":"assistant","timestamp":"2026-04-10T12:00:00Z","message":{"id":"a","usage":{"output_tokens":3}}})";
  write(".claude/projects/p/s.jsonl", line.substr(0, 40));
  Batch first = pass_claude();
  EXPECT_TRUE(first.days.empty());
  EXPECT_TRUE(first.cursors.size() == 1 && first.cursors[0].offset == 0) << "only the listed size moved";
  ASSERT_TRUE(store().apply(std::move(first)));
  EXPECT_TRUE(pass_claude().cursors.empty()) << "nothing consumed and the size unchanged: no cursor";
  write(".claude/projects/p/s.jsonl", line.substr(40) + "\n", true);
  Batch second = pass_claude();
  EXPECT_EQ(only_day(second).output_tokens, 3);
  ASSERT_TRUE(store().apply(std::move(second)));
  EXPECT_TRUE(pass_claude().days.empty());

  // A shorter file is read again from its start, with nothing remembered.
  write(".claude/projects/p/s.jsonl", R"({"type":"assistant","message":{"id":"a","usage":{"output_tokens":3}}})" "\n");
  ASSERT_LT(fs::file_size(home_ / ".claude/projects/p/s.jsonl"), line.size());
  Batch truncated = pass_claude();
  EXPECT_EQ(only_day(truncated).output_tokens, 3);
}

TEST_F(SessionLogs, TheBudgetStopsAfterTheLineThatSpendsIt) {
  std::string lines;
  for (int i = 0; i < 4; ++i)
    lines += R"({"type":"assistant","timestamp":"2026-04-10T12:00:00Z","message":{"usage":{"output_tokens":1}}})" "\n";
  const auto one = lines.size() / 4;
  write(".claude/projects/p/a.jsonl", lines);
  Batch batch = pass_claude(one + 1);
  EXPECT_EQ(only_day(batch).turns, 2) << "the line that exhausts the budget still counts";
  EXPECT_EQ(budget_left_, 0u);
  EXPECT_EQ(batch.cursors[0].offset, static_cast<std::int64_t>(2 * one));
  ASSERT_TRUE(store().apply(std::move(batch)));
  EXPECT_TRUE(pass_claude(0).cursors.empty());
  EXPECT_EQ(only_day(pass_claude()).turns, 2);
}

TEST_F(SessionLogs, ListsOnlyRecentJsonlFilesWithoutFollowingLinks) {
  write("logs/a.jsonl", "");
  write("logs/deep/er/b.jsonl", "");
  write("logs/C.JSONL", "");
  write("logs/c.jsonl.bak", "");
  write("logs/.jsonl", "");
  write("other/d.jsonl", "");
  fs::create_directory_symlink(home_ / "other", home_ / "logs/linked");
  fs::create_symlink(home_ / "other/d.jsonl", home_ / "logs/e.jsonl");
  write("logs/old.jsonl", "");
  fs::last_write_time(home_ / "logs/old.jsonl", fs::file_time_type::clock::now() - std::chrono::hours(24 * 36));
  fs::last_write_time(home_ / "logs/a.jsonl", fs::file_time_type::clock::now() - std::chrono::hours(1));
  auto files = reader::jsonl_files(home_ / "logs", reader::kRecentFiles);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].path.filename(), "a.jsonl") << "oldest first";
  EXPECT_EQ(files[1].path.filename(), "b.jsonl");
  EXPECT_TRUE(reader::jsonl_files(home_ / "missing", reader::kRecentFiles).empty());
}

TEST(LineFilter, TheSkipTableSearchFindsWhatAPlainSearchFinds) {
  const std::string needle = R"("type":"token_count")";
  const reader::Needle fast(needle);
  const std::string cases[] = {"", needle, needle.substr(1), "x" + needle, needle + "x",
                               R"({"type":"token_coun")", R"("type":"token_count )", "\xff\x00" + needle + "\n",
                               std::string(1000, 't') + needle.substr(0, 19) + std::string(5, '"') + needle};
  for (const auto& line : cases) EXPECT_EQ(fast.in(line), reader::contains(line, needle)) << line;
  EXPECT_TRUE(reader::Needle("").in("anything"));
}

long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmHWM:") {
      status >> value;
      return value;
    }
  }
  return 0;
}

// A line far longer than any log line is read past: its bytes are consumed
// and counted against the budget, nothing of it is handed over, and the
// reader's memory stays well below the line's length.
TEST_F(SessionLogs, AHugeLineIsPassedInBoundedMemory) {
  const std::size_t huge = 100ull * 1024 * 1024;
  const auto path = home_ / ".claude/projects/p/huge.jsonl";
  fs::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary);
    out << R"({"type":"assistant","message":{"usage":{"output_tokens":1}},"pad":")";
    const std::string block(1 << 20, 'x');
    for (std::size_t n = 0; n < huge / block.size(); ++n) out << block;
    out << "\"}\n" << R"({"type":"assistant","timestamp":"2026-04-10T12:00:00Z","message":{"usage":{"output_tokens":5}}})" "\n";
  }
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    const long before = peak_kib();
    Batch batch;
    std::uint64_t budget = 1ull << 40;
    claude::collect(home_ / ".claude/projects", store(), batch, budget);
    const long grown = peak_kib() - before;
    const bool right = batch.days.size() == 1 && batch.days[0].output_tokens == 5 && batch.cursors.size() == 1 &&
                       batch.cursors[0].offset == static_cast<std::int64_t>(fs::file_size(path)) &&
                       budget == (1ull << 40) - fs::file_size(path);
    const long report[2] = {grown, right ? 1 : 0};
    (void)!::write(pipe_fds[1], report, sizeof report);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  long report[2] = {0, 0};
  ASSERT_EQ(::read(pipe_fds[0], report, sizeof report), static_cast<ssize_t>(sizeof report));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(report[1], 1) << "the line after the huge one counts, and the cursor stands at the end";
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed blocks aside and pads each one, so the
  // peak grows by more than the reader holds.
  constexpr long kPeakKiB = 200 * 1024;
#else
  constexpr long kPeakKiB = 150 * 1024;
#endif
  EXPECT_LT(report[0], kPeakKiB) << "peak growth in KiB";
}

}  // namespace
}  // namespace ostrel::ostrel_ai_usage
