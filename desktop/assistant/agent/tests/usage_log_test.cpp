// The usage record as the worker accepts it, and the usage log's lines and
// rotation.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "desktop/assistant/agent/usage_log.h"
#include "testing/temp_folder.h"

namespace ostrel::ostrel_agent {
namespace {

namespace fs = std::filesystem;
using json::Json;

struct TextCase {
  std::string name;
  std::string text;
  std::string expected;
};

TEST(UsageRecord, ModelAndEffortFitTheStoresTextRule) {
  const std::string e_acute = "\xC3\xA9";  // two bytes
  const TextCase cases[] = {
      {"short text unchanged", "gpt-5.1", "gpt-5.1"},
      {"control characters dropped", std::string("a\nb\tc\x7F") + "d\xC2\x85" + "e", "abcde"},
      {"cut at 120 bytes", std::string(130, 'm'), std::string(120, 'm')},
      {"never inside a character", std::string(119, 'm') + e_acute, std::string(119, 'm')},
      {"characters before the cut kept whole", std::string(118, 'm') + e_acute + "x", std::string(118, 'm') + e_acute},
      {"invalid bytes become U+FFFD", "a\xFF", "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(usage_text(c.text), c.expected) << c.name;
}

TEST(UsageRecord, CountsOnlyWhenTheRuntimeReportedThem) {
  PromptBytes bytes{1, 2, 3, 4};
  Json shape = {{"history", "verbatim"}};
  Json without = usage_record("codex", std::nullopt, std::nullopt, runtimes::ChatMode::Plan, std::nullopt, bytes,
                              false, shape);
  EXPECT_EQ(without, Json({{"runtime", "codex"},
                           {"model", "auto"},
                           {"effort", nullptr},
                           {"mode", "plan"},
                           {"nextTurn", false},
                           {"reported", false},
                           {"promptBytes", {{"instructions", 1}, {"context", 2}, {"history", 3}, {"turn", 4}}},
                           {"shape", shape}}));
  runtimes::usage::TurnUsage counts{10, 20, 30, 40, 50};
  Json with = usage_record("claude", std::string("m\x01"), std::string("high"), runtimes::ChatMode::Agent, counts,
                           bytes, true, nullptr);
  EXPECT_EQ(with["model"], "m");
  EXPECT_EQ(with["effort"], "high");
  EXPECT_EQ(with["reported"], true);
  EXPECT_EQ(with["nextTurn"], true);
  for (auto [key, value] : {std::pair{"input", 10}, {"cachedRead", 20}, {"cachedWrite", 30}, {"output", 40},
                            {"thought", 50}}) {
    EXPECT_EQ(with[key], value) << key;
  }
}

std::vector<Json> lines_of(const fs::path& file) {
  std::vector<Json> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(*json::parse_strict(line));
  return out;
}

TEST(UsageLog, AppendsOneSortedLineWithTheRunAndTime) {
  ostrel::testing::TempFolder root{"usage"};
  fs::path folder = root.path() / "state" / "app.ostrel.desktop";
  append_usage(folder, "run-1", {{"runtime", "claude"}, {"runId", "stale"}});
  append_usage(folder, "run-2", {{"runtime", "codex"}});
  auto lines = lines_of(folder / kUsageLogName);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["runId"], "run-1");
  EXPECT_EQ(lines[1]["runId"], "run-2");
  EXPECT_GT(lines[0]["at"].get<std::int64_t>(), 1'600'000'000'000);
  std::ifstream in(folder / kUsageLogName);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, json::dump(lines[0])) << "compact, keys in byte order";
}

TEST(UsageLog, MovesAFileOverTwoMillionBytesAsideFirst) {
  for (std::uintmax_t size : {kMaxUsageLogBytes, kMaxUsageLogBytes + 1}) {
    ostrel::testing::TempFolder root{"usage"};
    fs::path folder = root.path();
    std::ofstream(folder / kOlderUsageLogName) << "old\n";
    std::ofstream(folder / kUsageLogName) << std::string(size - 1, 'x') << "\n";
    append_usage(folder, "run-1", {{"runtime", "local"}});
    bool moved = size > kMaxUsageLogBytes;
    EXPECT_EQ(fs::file_size(folder / kOlderUsageLogName), moved ? size : 4u) << size;
    EXPECT_EQ(fs::file_size(folder / kUsageLogName) > size, !moved) << size;
  }
}

fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

// Under the usual umask 022 the folders it makes and the log stay the owner's
// alone; a folder the owner already had keeps its mode, the log's own folder
// and an earlier, readable log are made private.
TEST(UsageLog, TheLogAndTheFoldersItMakesAreTheOwnersAlone) {
  const auto owner_only_folder = fs::perms::owner_all;
  const auto owner_only_file = fs::perms::owner_read | fs::perms::owner_write;
  mode_t before = ::umask(022);
  ostrel::testing::TempFolder root{"usage"};
  fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  fs::path state = root.path() / ".local" / "state";
  fs::path folder = state / "app.ostrel.desktop";
  append_usage(folder, "run-1", {{"runtime", "claude"}});
  EXPECT_EQ(mode_of(root.path() / ".local"), owner_only_folder);
  EXPECT_EQ(mode_of(state), owner_only_folder);
  EXPECT_EQ(mode_of(folder), owner_only_folder);
  EXPECT_EQ(mode_of(folder / kUsageLogName), owner_only_file);
  EXPECT_NE(mode_of(root.path()), owner_only_folder) << "a folder it did not make keeps its mode";

  fs::permissions(folder, fs::perms::all);
  fs::permissions(folder / kUsageLogName, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  append_usage(folder, "run-2", {{"runtime", "codex"}});
  EXPECT_EQ(mode_of(folder), owner_only_folder);
  EXPECT_EQ(mode_of(folder / kUsageLogName), owner_only_file);
  EXPECT_EQ(lines_of(folder / kUsageLogName).size(), 2u);
  ::umask(before);
}

TEST(UsageLog, AFolderThatCannotBeMadeLosesOnlyTheLine) {
  ostrel::testing::TempFolder root{"usage"};
  std::ofstream(root.path() / "file") << "x";
  append_usage(root.path() / "file" / "below", "run-1", {{"runtime", "local"}});
  EXPECT_FALSE(fs::exists(root.path() / "file" / "below"));
}

}  // namespace
}  // namespace ostrel::ostrel_agent
