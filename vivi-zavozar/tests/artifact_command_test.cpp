// The artifacts command through the real worker: the checks of its request
// and arguments, the summary and version records, pinning, renaming,
// copies, the turn lookups and the order of the listing.
#include <gtest/gtest.h>

#include "artifact_actions.h"
#include "worker_session.h"

namespace ostrel::worker::testing {
namespace {

using namespace artifacts;

TEST(ArtifactsCommand, BadRequestsAreRefusedAndWriteNothing) {
  StoreSession session;
  const std::string id = session.result(save_block("seed", 0, "html", page("Seed")))["id"];
  struct Case {
    const char* name;
    Json action;
  };
  const Case cases[] = {
      {"now of 0", list(0)},
      {"args as an array", {{"command", "artifacts"}, {"operation", "list"}, {"args", Json::array()}, {"now", kNow}}},
      {"an operation in another case", op("List")},
      {"an unknown operation", op("purge")},
      {"get without an id", op("get")},
      {"an id of 513 bytes", get(std::string(513, 'a'))},
      {"an empty id", get("")},
      {"an id with a NUL", get(std::string("a\0b", 3))},
      {"an unknown id", get("art-00000000000000000000")},
      {"pinned as a text", op("pin", {{"id", id}, {"pinned", "true"}})},
      {"pin of an unknown id", op("pin", {{"id", "nope"}, {"pinned", true}})},
      {"a title of 401 bytes", op("rename", {{"id", id}, {"title", std::string(401, 't')}})},
      {"a title of only spaces", op("rename", {{"id", id}, {"title", "   "}})},
      {"a title of only markup", op("rename", {{"id", id}, {"title", "<b></b>"}})},
      {"rename of an unknown id", op("rename", {{"id", "nope"}, {"title", "x"}})},
      {"duplicate of an unknown id", op("duplicate", {{"id", "nope"}})},
      {"121 runs", op("for_turns", {{"runs", Json(std::vector<std::string>(121, "r"))}})},
      {"an empty run among them", op("for_turns", {{"runs", Json::array({"r", ""})}})},
      {"runs missing", op("for_turns")},
      {"block index 4", save_block("b", 4, "html", page("Four"))},
      {"block index -1", save_block("b", -1, "html", page("Minus"))},
      {"index as a text", op("save_block", {{"run", "b"}, {"index", "0"}, {"kind", "html"}, {"source", "x"}})},
      {"an unknown kind", save_block("b", 0, "svg", "<svg/>")},
      {"a blank source", save_block("b", 0, "html", " \n\u3000")},
      {"a source of 128,001 bytes", save_block("b", 0, "html", std::string(128'001, 'x'))},
      {"a source with a NUL", save_block("b", 0, "html", std::string("a\0b", 3))},
      {"a run of 513 bytes", save_block(std::string(513, 'r'), 0, "html", page("Long"))},
  };
  auto db = open_store_directly(session.store());
  const auto changes_before = count(db, "SELECT count(*) FROM artifact_changes");
  for (const auto& c : cases) EXPECT_EQ(session.error(c.action), "InvalidPage") << c.name;
  EXPECT_EQ(count(db, "SELECT count(*) FROM artifact_changes"), changes_before);
  EXPECT_EQ(count(db, "SELECT count(*) FROM artifacts"), 1);
  EXPECT_EQ(count(db, "SELECT count(*) FROM artifact_sources"), 1);

  // A request the decoder cannot read never reaches the library.
  auto bad = session.run({{{"command", "artifacts"}, {"operation", "list"}, {"args", Json::object()}, {"now", 1.5}},
                          {{"command", "artifacts"}, {"operation", "list"}, {"args", Json::object()}}});
  EXPECT_EQ(bad[0], (Json{{"error", "invalid_request"}}));
  EXPECT_EQ(bad[1], (Json{{"error", "invalid_request"}}));
}

TEST(ArtifactsCommand, GetAnswersTheSummaryAndTheChosenVersion) {
  StoreSession session;
  std::string umlauts;
  for (int i = 0; i < 10; ++i) umlauts += "\u00e4";
  auto first = session.result(save_block("g1", 2, "react", "// Notes\n" + umlauts));
  const std::string id = first["id"];
  session.result(save_block("g2", 0, "react", "// Notes\nlonger"));

  auto latest = session.result(get(id, "1"));  // a version given as a text counts as not given
  EXPECT_EQ(latest, (Json{{"id", id},
                          {"title", "Notes"},
                          {"kind", "react"},
                          {"pinned", false},
                          {"createdAt", kNow},
                          {"updatedAt", kNow},
                          {"latestVersion", 2},
                          {"versionCount", 2},
                          {"sourceRun", "g2"},
                          {"size", 15},
                          {"thumbnail", nullptr},
                          {"versions",
                           {{{"version", 2}, {"runId", "g2"}, {"blockIndex", 0}, {"createdAt", kNow}, {"size", 15}},
                            {{"version", 1}, {"runId", "g1"}, {"blockIndex", 2}, {"createdAt", kNow}, {"size", 19}}}},
                          {"version", 2},
                          {"source", "// Notes\nlonger"},
                          {"runId", "g2"},
                          {"blockIndex", 0}}));
  auto older = session.result(get(id, 1));
  EXPECT_EQ(older["source"], "// Notes\n" + umlauts);
  EXPECT_EQ(older["blockIndex"], 2);
  EXPECT_EQ(older["size"], 15);  // the summary keeps describing the latest version
  EXPECT_EQ(session.error(get(id, 3)), "InvalidPage");
}

TEST(ArtifactsCommand, SummariesCountBytesAndCarrySmallHtmlSourcesAsThumbnails) {
  StoreSession session;
  auto sized = [](std::size_t bytes) {
    std::string source = "<title>T" + std::to_string(bytes) + "</title>";
    return source + std::string(bytes - source.size(), 'x');
  };
  std::string twenty_bytes;
  for (int i = 0; i < 10; ++i) twenty_bytes += "\u00e4";
  answers(session, {save_block("a", 0, "html", sized(16'000)), save_block("b", 0, "html", sized(16'001)),
                    save_block("c", 0, "react", "// Short\nx"), save_block("d", 0, "html", twenty_bytes)});
  std::map<std::string, Json> by_run;
  auto listed = session.result(list());
  for (const auto& item : listed["items"]) by_run[item["sourceRun"]] = item;
  EXPECT_EQ(by_run["a"]["thumbnail"], sized(16'000));
  EXPECT_EQ(by_run["a"]["size"], 16'000);
  EXPECT_EQ(by_run["b"]["thumbnail"], nullptr);
  EXPECT_EQ(by_run["b"]["size"], 16'001);
  EXPECT_EQ(by_run["c"]["thumbnail"], nullptr);
  EXPECT_EQ(by_run["d"]["size"], 20);
  EXPECT_EQ(by_run["d"]["thumbnail"], twenty_bytes);
}

TEST(ArtifactsCommand, PinsComeFirstAndEqualTimesInIdOrder) {
  StoreSession session;
  auto saved = answers(session, {save_block("old", 0, "html", page("Old"), nullptr, kNow - 10),
                                 save_block("x", 0, "html", page("X")), save_block("y", 0, "html", page("Y"))});
  const std::string old_id = saved[0]["id"];
  auto ids = [&] {
    Json out = Json::array();
    auto listed = session.result(list());
    for (const auto& item : listed["items"]) out.push_back(item["id"]);
    return out;
  };
  const std::string low = std::min(saved[1]["id"].get<std::string>(), saved[2]["id"].get<std::string>());
  const std::string high = std::max(saved[1]["id"].get<std::string>(), saved[2]["id"].get<std::string>());
  EXPECT_EQ(ids(), Json::array({low, high, old_id}));

  auto pinned = session.result(op("pin", {{"id", old_id}, {"pinned", true}}));
  EXPECT_EQ(pinned["pinned"], true);
  EXPECT_EQ(pinned["updatedAt"], kNow - 10);
  EXPECT_EQ(ids(), Json::array({old_id, low, high}));
  session.result(op("pin", {{"id", old_id}, {"pinned", false}}));
  EXPECT_EQ(ids(), Json::array({low, high, old_id}));
}

TEST(ArtifactsCommand, RenameCleansTheTitleAndKeepsTheTimes) {
  StoreSession session;
  const std::string id = session.result(save_block("r", 0, "html", page("Before"), nullptr, kNow - 7))["id"];
  std::string long_title = "A&amp;B <i>x</i> ";
  long_title += std::string(400 - long_title.size(), 'y');
  auto renamed = session.result(op("rename", {{"id", id}, {"title", long_title}}, kNow + 9));
  EXPECT_EQ(renamed["title"], "A&B x " + std::string(114, 'y'));
  EXPECT_EQ(renamed["updatedAt"], kNow - 7);
  auto log = session.result(op("changes"))["changes"];
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], (Json{{"seq", 2}, {"id", id}, {"op", "upsert"}, {"at", kNow + 9}}));
}

TEST(ArtifactsCommand, DuplicateMakesAnUnpinnedCopyOfTheLatestVersion) {
  StoreSession session;
  const std::string id = session.result(save_block("d1", 0, "html", page("Plan", "1")))["id"];
  session.result(save_block("d2", 0, "html", page("Plan", "2")));
  session.result(op("pin", {{"id", id}, {"pinned", true}}));
  auto copy = session.result(op("duplicate", {{"id", id}}, kNow + 50));
  EXPECT_NE(copy["id"], id);
  EXPECT_EQ(copy["title"], "Plan (copy)");
  EXPECT_EQ(copy["pinned"], false);
  EXPECT_EQ(copy["versionCount"], 1);
  EXPECT_EQ(copy["latestVersion"], 1);
  EXPECT_EQ(copy["sourceRun"], nullptr);
  EXPECT_EQ(copy["createdAt"], kNow + 50);
  EXPECT_EQ(session.result(get(copy["id"]))["source"], page("Plan", "2"));

  // A title of 120 characters loses the whole suffix.
  const std::string full = std::string(120, 'T');
  session.result(op("rename", {{"id", id}, {"title", full}}));
  EXPECT_EQ(session.result(op("duplicate", {{"id", id}}, kNow + 51))["title"], full);
  // The original is unchanged and a copy is never found by its title.
  EXPECT_EQ(session.result(get(id))["latestVersion"], 2);
  auto filed = session.result(save_block("d3", 0, "html", page("Plan (copy)")));
  EXPECT_EQ(filed["created"], true);
}

TEST(ArtifactsCommand, TurnLookupsAnswerTheFiledBlocks) {
  StoreSession session;
  auto saved = answers(session, {save_block("t", 1, "html", page("One")), save_block("t", 0, "react", "// Zero\nx")});
  auto many = session.result(op("for_turns", {{"runs", Json::array({"t", "none", "t"})}}));
  EXPECT_EQ(many, (Json{{"turns",
                         {{"none", Json::array()},
                          {"t",
                           {{{"index", 0}, {"id", saved[1]["id"]}, {"version", 1}, {"title", "Zero"}},
                            {{"index", 1}, {"id", saved[0]["id"]}, {"version", 1}, {"title", "One"}}}}}}}));
  EXPECT_EQ(session.result(op("for_turns", {{"runs", Json::array()}})), (Json{{"turns", Json::object()}}));
  EXPECT_EQ(session.result(for_turn("none")), (Json{{"items", Json::array()}}));
  // A block filed again answers as it was filed, whatever its source now.
  auto again = session.result(save_block("t", 1, "html", page("Something else")));
  EXPECT_EQ(again, (Json{{"created", false}, {"id", saved[0]["id"]}, {"version", 1}}));
}

TEST(ArtifactsCommand, ReopeningAStoreKeepsTheLibrary) {
  StoreSession session;
  const std::string id = session.result(save_block("keep", 0, "html", page("Kept")))["id"];
  // Every batch opens the store again and runs the table set-up again.
  session.run({list()});
  EXPECT_EQ(session.result(get(id))["title"], "Kept");
  auto db = open_store_directly(session.store());
  EXPECT_EQ(count(db, "SELECT count(*) FROM sqlite_master WHERE name IN ('artifacts','artifact_versions',"
                      "'artifact_sources','artifact_scans','artifact_changes','artifacts_match')"),
            6);
}

}  // namespace
}  // namespace ostrel::worker::testing
