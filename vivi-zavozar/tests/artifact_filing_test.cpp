// Artifacts filed from finished agent turns through the real worker: the
// call site in finish_turn, the four-block limit, the three rules that find
// the artifact a block revises, the 20 kept versions, the full library,
// the repair of late version times, and deleted artifacts staying deleted.
#include <chrono>
#include <map>

#include <gtest/gtest.h>

#include "artifact_actions.h"
#include "worker_session.h"

namespace ostrel::worker::testing {
namespace {

using namespace artifacts;

// Starts and finishes `run` as "done" with `answer`: the worker files its
// blocks as it stores the turn.
std::vector<Json> done_turn(const std::string& run, const std::string& answer, std::int64_t created_at = kTurnTime) {
  return {start_turn(run, created_at), finish_turn(run, answer)};
}

std::vector<Json> concat(std::vector<std::vector<Json>> parts) {
  std::vector<Json> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Json indices(const Json& items) {
  Json out = Json::array();
  for (const auto& i : items) out.push_back(i["index"]);
  return out;
}

TEST(ArtifactFiling, AFinishedTurnFilesItsBlocksAsItIsStored) {
  StoreSession session;
  const std::string answer = "Two pages:\n" + html_block("<h1>Budget</h1>") + "and\n" +
                             react_block("export default function TeamRoster() {}");
  answers(session, concat({done_turn("run-1", answer), {start_turn("run-2"), finish_turn("run-2", nullptr, "cancelled")}}));

  auto items = session.result(for_turn("run-1"))["items"];
  ASSERT_EQ(items.size(), 2u);
  // The id is the fingerprint of owner, run, block index and source.
  EXPECT_EQ(items[0], (Json{{"index", 0}, {"id", "art-364183b0d6ecea13f5df"}, {"version", 1}, {"title", "Budget"}}));
  EXPECT_EQ(items[1]["index"], 1);
  EXPECT_EQ(items[1]["title"], "Team Roster");
  EXPECT_EQ(session.result(for_turn("run-2"))["items"], Json::array());

  auto db = open_store_directly(session.store());
  EXPECT_EQ(count(db, "SELECT count(*) FROM artifact_scans WHERE run_id='run-1'"), 1);
  EXPECT_EQ(count(db, "SELECT count(*) FROM artifact_scans WHERE run_id='run-2'"), 0);
  EXPECT_EQ(count(db, "SELECT count(*) FROM artifact_changes WHERE op='upsert'"), 2);
}

TEST(ArtifactFiling, AnAnswerFilesAtMostFourBlocksAndAnEmptyOneKeepsItsIndex) {
  StoreSession session;
  std::string six;
  for (int i = 0; i < 6; ++i) six += html_block("<h1>Page " + std::to_string(i) + "</h1>");
  const std::string with_empty = html_block("<h1>First</h1>") + "```ostrel-html\n```\n" + html_block("<h1>Third</h1>");
  const std::string unclosed = html_block("<h1>Closed</h1>") + "```ostrel-canvas\nexport default function Open() {}";
  answers(session, concat({done_turn("six", six), done_turn("empty", with_empty), done_turn("unclosed", unclosed)}));

  EXPECT_EQ(indices(session.result(for_turn("six"))["items"]), Json::array({0, 1, 2, 3}));
  EXPECT_EQ(indices(session.result(for_turn("empty"))["items"]), Json::array({0, 2}));
  EXPECT_EQ(indices(session.result(for_turn("unclosed"))["items"]), Json::array({0}));
  auto listed = session.result(list());
  EXPECT_EQ(listed["items"].size(), 4u + 2u + 1u);
}

TEST(ArtifactFiling, ScanningATurnAgainFilesNothing) {
  StoreSession session;
  answers(session, done_turn("once", html_block("<h1>Once</h1>")));
  {
    auto db = open_store_directly(session.store());
    // A later change of the stored answer is never looked at again.
    exec(db, "UPDATE local_turns SET answer='" + html_block("<h1>Twice</h1>") + "' WHERE run_id='once'");
  }
  auto listed = session.result(list());
  ASSERT_EQ(listed["items"].size(), 1u);
  EXPECT_EQ(listed["items"][0]["title"], "Once");
}

TEST(ArtifactFiling, ABlockRevisesTheArtifactItNamesOrSharesATitleWith) {
  StoreSession session;
  const std::string label = "<!-- ostrel-artifact-id: budget -->\n";
  auto first = session.result(save_block("t1", 0, "html", label + page("Budget", "1")));
  ASSERT_EQ(first["created"], true);
  const std::string id = first["id"];

  struct Step {
    const char* name;
    Json action;
    bool created;
    std::int64_t version;
    const char* title;  // of the artifact afterwards
  };
  const Step steps[] = {
      {"(a) the explicit id, with a new title", save_block("t2", 0, "html", label + page("Spending", "2")), false, 2,
       "Spending"},
      {"(a) the artifact's own id", save_block("t3", 0, "html", "<!-- ostrel-artifact-id: " + id + " -->\n" +
                                                                    page("Spending", "3")),
       false, 3, "Spending"},
      {"(b) the same title, no id", save_block("t4", 0, "html", page("Spending", "4")), false, 4, "Spending"},
      {"an unchanged source repeats the latest version", save_block("t5", 0, "html", page("Spending", "4")), false, 4,
       "Spending"},
      {"another title and source make a new artifact", save_block("t6", 0, "html", page("Trips")), true, 1, "Trips"},
      {"(b) the new artifact's title", save_block("t7", 0, "html", page("Trips", "2")), false, 2, "Trips"},
      {"the owner's own title", op("rename", {{"id", id}, {"title", "  <b>Mine</b> "}}), false, 4, "Mine"},
      {"a revision keeps the owner's title", save_block("t8", 0, "html", label + page("Renamed", "5")), false, 5,
       "Mine"},
      {"and its key: the old title still finds it", save_block("t9", 0, "html", page("Spending", "6")), false, 6,
       "Mine"},
  };
  for (const auto& step : steps) {
    auto filed = session.result(step.action);
    if (filed.contains("created")) {
      EXPECT_EQ(filed["created"], step.created) << step.name;
      EXPECT_EQ(filed["version"], step.version) << step.name;
    }
    auto summary = session.result(get(filed["id"]));
    EXPECT_EQ(summary["latestVersion"], step.version) << step.name;
    EXPECT_EQ(summary["title"], step.title) << step.name;
  }
  auto db = open_store_directly(session.store());
  EXPECT_EQ(count(db, "SELECT count(*) FROM artifacts"), 2);
  EXPECT_EQ(count(db, "SELECT count(*) FROM artifacts WHERE explicit_key='budget'"), 1);
}

TEST(ArtifactFiling, AnIdOfTheOtherKindDoesNotReviseAndBecomesTheNewArtifactsExplicitId) {
  StoreSession session;
  const std::string html_id = session.result(save_block("h", 0, "html", "<title>Board</title>"))["id"];
  auto react = session.result(save_block("r", 0, "react", "// ostrel-artifact-id: " + html_id + "\n// Board\nx"));
  EXPECT_EQ(react["created"], true);
  EXPECT_NE(react["id"], html_id);
  // The same id named again by a React block now finds the React artifact.
  auto again = session.result(save_block("r2", 0, "react", "// ostrel-artifact-id: " + html_id + "\n// Other\ny"));
  EXPECT_EQ(again["created"], false);
  EXPECT_EQ(again["id"], react["id"]);
  EXPECT_EQ(again["version"], 2);
  // A React block with the HTML page's very source is not the page either.
  auto same_source = session.result(save_block("r3", 0, "react", "<title>Board</title>"));
  EXPECT_EQ(same_source["created"], true);
}

TEST(ArtifactFiling, TheSameSourceFindsACopyByItsDigest) {
  StoreSession session;
  const std::string source = page("Report", "numbers");
  const std::string original = session.result(save_block("t1", 0, "html", source))["id"];
  const std::string copy = session.result(op("duplicate", {{"id", original}}))["id"];
  session.result(op("delete", {{"id", original}}));
  auto db = open_store_directly(session.store());
  const auto changes_before = count(db, "SELECT count(*) FROM artifact_changes");

  // No title matches (the copy's key is its own), the latest source does.
  auto filed = session.result(save_block("t2", 0, "html", source));
  EXPECT_EQ(filed, (Json{{"created", false}, {"id", copy}, {"version", 1}}));
  EXPECT_EQ(count(db, "SELECT count(*) FROM artifact_changes"), changes_before);
  EXPECT_EQ(count(db, "SELECT count(*) FROM artifact_versions"), 1);
  EXPECT_EQ(count(db, "SELECT count(*) FROM artifact_sources WHERE run_id='t2' AND artifact_id='" + copy + "'"), 1);
}

TEST(ArtifactFiling, AnArtifactKeepsItsNewestTwentyVersions) {
  StoreSession session;
  std::vector<Json> saves;
  for (int v = 1; v <= 25; ++v) saves.push_back(save_block(numbered("rev-", v), 0, "html", page("Budget", std::to_string(v))));
  auto replies = answers(session, saves);
  EXPECT_EQ(replies[24]["version"], 25);
  const std::string id = replies[0]["id"];

  auto latest = session.result(get(id));
  EXPECT_EQ(latest["latestVersion"], 25);
  EXPECT_EQ(latest["versionCount"], 20);
  ASSERT_EQ(latest["versions"].size(), 20u);
  EXPECT_EQ(latest["versions"][0]["version"], 25);
  EXPECT_EQ(latest["versions"][19]["version"], 6);
  EXPECT_EQ(session.error(get(id, 5)), "InvalidPage");
  auto oldest = session.result(get(id, 6));
  EXPECT_EQ(oldest["source"], page("Budget", "6"));
  EXPECT_EQ(oldest["runId"], "rev-6");
  EXPECT_EQ(oldest["latestVersion"], 25);
}

TEST(ArtifactFiling, AFullLibraryRefusesANewArtifactButFilesARevision) {
  StoreSession session;
  std::vector<Json> saves;
  for (int i = 0; i < 500; ++i) saves.push_back(save_block(numbered("fill-", i), 0, "html", page(numbered("Page ", i))));
  auto filled = answers(session, saves);
  ASSERT_EQ(filled[499]["created"], true);

  auto replies = answers(session, concat({
      {save_block("new", 0, "html", page("Page 500"))},
      {save_block("revision", 0, "html", page("Page 7", "changed"))},
      {op("duplicate", {{"id", filled[0]["id"]}})},
      done_turn("mixed", html_block(page("Another new one")) + html_block(page("Page 8", "changed"))),
  }));
  EXPECT_EQ(replies[0], error("InvalidPage"));
  EXPECT_EQ(replies[1]["created"], false);
  EXPECT_EQ(replies[1]["version"], 2);
  EXPECT_EQ(replies[2], error("InvalidPage"));
  // In a scan the refused block drops out and the revision is filed.
  EXPECT_EQ(indices(session.result(for_turn("mixed"))["items"]), Json::array({1}));

  // 500 creations and two revisions: the change log reads in pages of 500.
  auto first_page = session.result(op("changes"))["changes"];
  ASSERT_EQ(first_page.size(), 500u);
  EXPECT_EQ(first_page[0], (Json{{"seq", 1}, {"id", filled[0]["id"]}, {"op", "upsert"}, {"at", kNow}}));
  auto rest = session.result(op("changes", {{"since", first_page[499]["seq"]}}))["changes"];
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[1]["seq"], 502);
  EXPECT_EQ(session.result(op("changes", {{"since", 502}}))["changes"], Json::array());
  EXPECT_EQ(session.result(op("changes", {{"since", -5}}))["changes"].size(), 500u);
}

TEST(ArtifactFiling, AVersionFiledMoreThanAnHourAfterItsTimeMovesBack) {
  StoreSession session;
  const std::int64_t filed_at = kNow;
  struct Case {
    const char* name;
    std::int64_t minutes_before;
    bool moved;
  };
  const Case cases[] = {{"59 minutes", 59, false}, {"61 minutes", 61, true}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string run = numbered("late-", n++);
    const std::string source = page(c.name);
    auto first = session.result(save_block(run, 0, "html", source, nullptr, filed_at));
    const std::string id = first["id"];
    // The same block again, now with the time it was really made at.
    const std::int64_t made_at = filed_at - c.minutes_before * kMinute;
    auto again = session.result(save_block(run, 0, "html", source, made_at, filed_at + 5));
    EXPECT_EQ(again, (Json{{"created", false}, {"id", id}, {"version", 1}})) << c.name;
    auto summary = session.result(get(id));
    const std::int64_t want = c.moved ? made_at : filed_at;
    EXPECT_EQ(summary["createdAt"], want) << c.name;
    EXPECT_EQ(summary["updatedAt"], want) << c.name;
    EXPECT_EQ(summary["versions"][0]["createdAt"], want) << c.name;
  }
  auto log = session.result(op("changes"))["changes"];
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2]["at"], filed_at + 5);
}

TEST(ArtifactFiling, SaveBlockTimesComeFromTheTurnOrAtButNeverAfterNow) {
  StoreSession session;
  struct Case {
    const char* name;
    Json at;
    std::int64_t want;
  };
  const Case cases[] = {
      {"no turn and no at", nullptr, kNow},
      {"at later than now", kNow + kMinute, kNow},
      {"at before 2024", 1'600'000'000'000, kNow},
      {"at a known time", kNow - 5 * kMinute, kNow - 5 * kMinute},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto filed = session.result(save_block(numbered("free-", n++), 0, "html", page(c.name), c.at));
    EXPECT_EQ(session.result(get(filed["id"]))["createdAt"], c.want) << c.name;
  }
  // A turn's own time wins over at.
  answers(session, {start_turn("known", kTurnTime - 2 * kMinute)});
  auto filed = session.result(save_block("known", 0, "html", page("Known"), kNow - kMinute));
  EXPECT_EQ(session.result(get(filed["id"]))["createdAt"], kTurnTime - 2 * kMinute);
}

TEST(ArtifactFiling, ListMovesVersionsFiledLateBackToTheirTurns) {
  // finish_turn files with the worker's clock, so turns that the desktop
  // started more than an hour earlier are repaired by the next listing.
  const std::int64_t clock = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
  StoreSession session;
  answers(session, concat({done_turn("t59", html_block(page("Fifty-nine")), clock - 59 * kMinute),
                           done_turn("t61", html_block(page("Sixty-one")), clock - 61 * kMinute)}));
  auto listed = session.result(list(clock + 10 * 1000));
  std::map<std::string, Json> by_title;
  for (const auto& item : listed["items"]) by_title[item["title"]] = item;
  EXPECT_GE(by_title["Fifty-nine"]["createdAt"].get<std::int64_t>(), clock);
  EXPECT_EQ(by_title["Sixty-one"]["createdAt"], clock - 61 * kMinute);
  EXPECT_EQ(by_title["Sixty-one"]["updatedAt"], clock - 61 * kMinute);
}

TEST(ArtifactFiling, ListFilesTwoHundredUnscannedTurnsAtATime) {
  StoreSession session;
  session.run({list()});
  {
    auto db = open_store_directly(session.store());
    exec(db, "BEGIN");
    for (int i = 0; i < 250; ++i) {
      exec(db, "INSERT INTO local_turns(run_id,question,runtime,sections,created_at,state,answer) VALUES('" +
                   numbered("turn-", i) + "','q','claude','[\"identity\"]'," + std::to_string(kTurnTime + i) +
                   ",'done','" + html_block(page(numbered("Page ", i))) + "')");
    }
    // Turns that are not done, or have no answer, are never filed.
    exec(db, "INSERT INTO local_turns(run_id,question,runtime,sections,created_at,state,answer) VALUES"
             "('running','q','claude','[]',1,'running',NULL),('bare','q','claude','[]',1,'done',NULL)");
    exec(db, "COMMIT");
  }
  auto first = session.result(list());
  EXPECT_EQ(first["items"].size(), 200u);
  EXPECT_EQ(first["hasMore"], false);
  EXPECT_EQ(first["limit"], 200);
  {
    auto db = open_store_directly(session.store());
    EXPECT_EQ(count(db, "SELECT count(*) FROM artifact_scans"), 200);
    EXPECT_EQ(count(db, "SELECT count(*) FROM artifact_scans WHERE run_id='turn-199'"), 1);
  }
  auto second = session.result(list());
  EXPECT_EQ(second["items"].size(), 200u);
  EXPECT_EQ(second["hasMore"], true);
  // Newest first: the turns' times are the versions' times.
  EXPECT_EQ(second["items"][0]["title"], "Page 249");
  EXPECT_EQ(second["items"][0]["createdAt"], kTurnTime + 249);
  auto db = open_store_directly(session.store());
  EXPECT_EQ(count(db, "SELECT count(*) FROM artifact_scans"), 250);
}

TEST(ArtifactFiling, ADeletedArtifactNeverComesBackFromItsTurn) {
  StoreSession session;
  answers(session, done_turn("gone", html_block(page("Gone"))));
  const std::string id = session.result(for_turn("gone"))["items"][0]["id"];
  auto replies = answers(session, {op("delete", {{"id", id}}), op("delete", {{"id", id}}), list(), for_turn("gone"),
                                   get(id)});
  EXPECT_EQ(replies[0], (Json{{"deleted", true}}));
  EXPECT_EQ(replies[1], error("InvalidPage"));
  EXPECT_EQ(replies[2]["items"], Json::array());
  EXPECT_EQ(replies[3]["items"], Json::array());
  EXPECT_EQ(replies[4], error("InvalidPage"));
  {
    auto db = open_store_directly(session.store());
    EXPECT_EQ(count(db, "SELECT count(*) FROM artifact_scans WHERE run_id='gone'"), 1);
    EXPECT_EQ(count(db, "SELECT count(*) FROM artifact_versions"), 0);
  }
  // Saving the same block again by hand files it afresh.
  auto again = session.result(save_block("gone", 0, "html", "<title>Gone</title><p></p>"));
  EXPECT_EQ(again["created"], true);
  EXPECT_EQ(session.result(for_turn("gone"))["items"][0]["id"], again["id"]);
}

}  // namespace
}  // namespace ostrel::worker::testing
