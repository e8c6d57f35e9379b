// The mirror end to end on this computer: turned on, fed an updates read of
// another profile, copying posts and Stories with their media through the
// fake account service and its signed storage, turned off mid-upload, and
// its deletion retried by the sweep.
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "desktop/sources/social_mirror/mirror_run.h"
#include "desktop/sources/social_mirror/tests/mirror_app.h"

namespace ostrel::social_mirror {
namespace {

using json::Json;
using testing::kNow;
using testing::kOwner;
using testing::MirrorApp;

constexpr char kCdn[] = "https://scontent.cdninstagram.com";
const std::string kJpeg = std::string("\xFF\xD8\xFF", 3) + "jpeg-body";

std::string mp4() {
  std::string body(64, '\0');
  body.replace(4, 4, "ftyp");
  return body;
}

Json post_item(const std::string& id, int images) {
  Json list = Json::array();
  for (int i = 0; i < images; ++i) list.push_back(std::string(kCdn) + "/p" + id + "-" + std::to_string(i) + ".jpg");
  return Json{{"author", "ann.b"}, {"kind", "post"}, {"id", "post:" + id}, {"accountId", "77"},
              {"publishedAt", "2027-01-15T07:00:00Z"}, {"sourceUrl", "https://www.instagram.com/p/C" + id + "/"},
              {"images", list}, {"caption", "hello"}};
}

Json story_item(const std::string& id) {
  return Json{{"author", "ann.b"}, {"kind", "story"}, {"id", "story:" + id}, {"accountId", "77"},
              {"publishedAt", "2027-01-15T07:00:00Z"}, {"expiresAt", "2027-01-16T07:00:00Z"},
              {"sourceUrl", "https://www.instagram.com/stories/ann.b/" + id + "/"},
              {"images", {std::string(kCdn) + "/poster.jpg"}}, {"videoUrl", std::string(kCdn) + "/story.mp4"}};
}

Json reply_of(Json updates) {
  return Json{{"cache", {{"owner", "owner.one"}, {"ownerId", "4242"}, {"updates", std::move(updates)}}},
              {"result", Json::object()}};
}

void serve_media(MirrorApp& m, const std::string& id, int images) {
  for (int i = 0; i < images; ++i) m.cdn.serve("/p" + id + "-" + std::to_string(i) + ".jpg", {200, "image/jpeg", kJpeg});
}

TEST(MirrorRoad, APostAndAStoryGoUpWithTheirMediaAndCountInTheStatus) {
  MirrorApp m;
  serve_media(m, "1", 6);
  m.cdn.serve("/poster.jpg", {200, "image/jpeg", kJpeg});
  m.cdn.serve("/story.mp4", {200, "video/mp4", mp4()});
  Json on = m.command("social_mirror_enable", {{"collector", "4242"}});
  ASSERT_EQ(on["enabled"], true) << json::dump(on);

  after_updates(m.t.app, kOwner, m.generation(), "ann.b", false, reply_of({post_item("1", 6), story_item("2")}));
  ASSERT_TRUE(MirrorApp::eventually([&] {
    Settings s = m.settings();
    return s.synced_posts == 1 && s.synced_stories == 1;
  }));
  m.settled();

  auto declared = m.cloud.declared();
  ASSERT_EQ(declared.size(), 2u);
  std::map<std::string, Json> by_kind;
  for (const Json& item : declared) by_kind[item["kind"]] = item;
  EXPECT_EQ(by_kind["post"]["media"].size(), 4u);
  EXPECT_EQ(by_kind["post"]["collectorAccountId"], "4242");
  EXPECT_EQ(by_kind["story"]["media"][0]["mediaKind"], "video");
  EXPECT_EQ(by_kind["story"]["media"][1]["mediaKind"], "poster");
  auto puts = m.cloud.puts();
  std::sort(puts.begin(), puts.end());
  EXPECT_EQ(puts, (std::vector<std::string>{"1-0-image image/jpeg 12", "1-1-image image/jpeg 12",
                                            "1-2-image image/jpeg 12", "1-3-image image/jpeg 12",
                                            "2-0-poster image/jpeg 12", "2-0-video video/mp4 64"}));
  EXPECT_EQ(m.service.requests_to("POST", "/api/v1/social/mirror/media/complete").size(), 6u);
  for (const auto& sent : m.service.requests_to("POST", "/api/v1/social/mirror/items")) {
    EXPECT_EQ(sent.header("authorization"), "Bearer social-access");
  }

  Json status = m.command("social_mirror_status");
  EXPECT_EQ(status["syncedPosts"], 1);
  EXPECT_EQ(status["syncedStories"], 1);
  EXPECT_EQ(status["lastUploadAt"], kNow);
  EXPECT_EQ(status["lastError"], nullptr);
  EXPECT_EQ(status["collector"], "4242");
  EXPECT_EQ(status["permission"], true);
  EXPECT_EQ(status["server"]["enabled"], true) << json::dump(status);

  // The owner's own profile builds nothing; an automatic read of the same
  // profile within 300 seconds is not passed on, the owner's own read is.
  after_updates(m.t.app, kOwner, m.generation(), "Owner.One", false, reply_of({post_item("8", 1)}));
  serve_media(m, "9", 1);
  serve_media(m, "10", 1);
  after_updates(m.t.app, kOwner, m.generation(), "ann.b", true, reply_of({post_item("9", 1)}));
  after_updates(m.t.app, kOwner, m.generation(), "ann.b", false, reply_of({post_item("10", 1)}));
  ASSERT_TRUE(MirrorApp::eventually([&] { return m.settings().synced_posts == 2; }));
  m.settled();
  std::vector<std::string> ids;
  for (const Json& item : m.cloud.declared()) ids.push_back(item["externalId"]);
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "10"), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "9") + std::count(ids.begin(), ids.end(), "8"), 0);
}

TEST(MirrorRoad, TurningOffMidUploadStopsTheRunClearsTheEntriesAndPurges) {
  MirrorApp m;
  m.cdn.serve("/p1-0.jpg", {200, "image/jpeg", kJpeg, std::nullopt, true});
  m.relationship_settings({{"enabled", false}, {"purgePending", false}});
  ASSERT_EQ(m.command("social_mirror_enable", {{"collector", "4242"}})["enabled"], true);
  after_updates(m.t.app, kOwner, m.generation(), "ann.b", false, reply_of({post_item("1", 1)}));
  ASSERT_TRUE(MirrorApp::eventually([&] { return !m.cdn.requested().empty(); }));

  auto off = std::async(std::launch::async, [&] { return m.command("social_mirror_disable"); });
  ASSERT_TRUE(MirrorApp::eventually([&] { return m.settings().purge_pending || !m.settings().enabled; }));
  m.cdn.release();
  Json status = off.get();
  EXPECT_EQ(status["enabled"], false) << json::dump(status);
  EXPECT_EQ(status["purgePending"], false);
  EXPECT_EQ(status["collector"], nullptr);
  EXPECT_EQ(status["permission"], false);  // nothing else needs it
  EXPECT_TRUE(m.cloud.declared().empty());
  EXPECT_EQ(m.stored("list")["items"], Json::array());
  EXPECT_EQ(m.service.requests_to("DELETE", "/api/v1/social/mirror").size(), 1u);
}

TEST(MirrorRoad, TurningOffWaitsForAnUploadInFlightBeforeTheDeletion) {
  MirrorApp m;
  serve_media(m, "1", 1);
  m.cdn.serve("/p2-0.jpg", {200, "image/jpeg", kJpeg, std::nullopt, true});
  m.cloud.put_wait = std::chrono::milliseconds(2000);
  ASSERT_EQ(m.command("social_mirror_enable", {{"collector", "4242"}})["enabled"], true);
  after_updates(m.t.app, kOwner, m.generation(), "ann.b", false, reply_of({post_item("1", 1), post_item("2", 1)}));
  // The first post's upload is under way while the second waits for its picture.
  ASSERT_TRUE(MirrorApp::eventually([&] {
    return !m.service.requests_to("PUT", ostrel::testing::FakeAvatarService::kUploadPath).empty() && m.cdn.requested().size() >= 2;
  }));

  auto off = std::async(std::launch::async, [&] { return m.command("social_mirror_disable"); });
  ASSERT_TRUE(MirrorApp::eventually([&] { return !m.settings().enabled; }));
  m.cdn.release();  // the second post stops at its next check
  Json status = off.get();
  EXPECT_EQ(status["purgePending"], false) << json::dump(status);
  EXPECT_EQ(m.service.requests_to("DELETE", "/api/v1/social/mirror").size(), 1u);
  ASSERT_TRUE(MirrorApp::eventually([&] { return m.cloud.puts().size() == 1; }));
  EXPECT_EQ(m.cloud.puts_after_purge(), 0u) << "the upload in flight ended before the deletion";
  EXPECT_EQ(m.stored("list")["items"], Json::array());
}

TEST(MirrorRoad, TheSocialPermissionStaysWhileTheRelationshipSyncMayUseIt) {
  struct Case {
    const char* name;
    std::optional<Json> relationship;
    bool permission;
  } cases[] = {
      {"never set", std::nullopt, true},
      {"on", Json{{"enabled", true}}, true},
      {"off with its deletion outstanding", Json{{"enabled", false}, {"purgePending", true}}, true},
      {"off and clean", Json{{"enabled", false}, {"purgePending", false}}, false},
  };
  for (const auto& c : cases) {
    MirrorApp m;
    if (c.relationship) m.relationship_settings(*c.relationship);
    Json status = m.command("social_mirror_disable");
    EXPECT_EQ(status["purgePending"], false) << c.name << json::dump(status);
    EXPECT_EQ(status["permission"], c.permission) << c.name;
  }
}

TEST(MirrorRoad, AFailedPurgeKeepsTheDeletionOutstandingWithItsMarker) {
  struct Case {
    const char* name;
    unsigned status;
    bool ok;
    const char* marker;
  } cases[] = {
      {"ok false", 0, false, "purge_failed"},
      {"401", 401, true, "purge_reconnect"},
      {"404", 404, true, "purge_failed"},
      {"403", 403, true, "purge_failed"},
  };
  for (const auto& c : cases) {
    MirrorApp m;
    m.cloud.purge_status = c.status;
    m.cloud.purge_ok = c.ok;
    Json status = m.command("social_mirror_disable");
    EXPECT_EQ(status["purgePending"], true) << c.name;
    EXPECT_EQ(status["lastError"], c.marker) << c.name;
    EXPECT_EQ(m.command("social_mirror_enable", {{"collector", "4242"}})["error"], kFinishDeletingText) << c.name;
  }
  MirrorApp m;
  m.t.secrets->remove(ostrel_account::testing::kSlotService, "ostrel-social");
  EXPECT_EQ(m.command("social_mirror_disable")["lastError"], "purge_reconnect");
}

TEST(MirrorRoad, ASweepPurgeRacingADisableAndEnableEndsWithTheMirrorOn) {
  MirrorApp m;
  m.save(Settings{.enabled = false, .purge_pending = true});
  m.cloud.first_purge_delay = std::chrono::milliseconds(1500);
  auto swept = boost::asio::co_spawn(m.t.core->runtime.executor(), sweep(m.t.app), boost::asio::use_future);
  ASSERT_TRUE(MirrorApp::eventually(
      [&] { return m.service.requests_to("DELETE", "/api/v1/social/mirror").size() == 1; }));
  Json off = m.command("social_mirror_disable");
  EXPECT_EQ(off["purgePending"], false) << json::dump(off);
  Json on = m.command("social_mirror_enable", {{"collector", "4242"}});
  EXPECT_EQ(on["enabled"], true) << json::dump(on);
  ASSERT_EQ(swept.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(m.settings().enabled);
  EXPECT_EQ(m.settings().collector, "4242");
}

// A stored post entry as an earlier run left it.
Json stored_post(MirrorApp& m, const std::string& id, std::uint64_t attempts) {
  serve_media(m, id, 1);
  auto intake = intake_entries("ann.b", reply_of({post_item(id, 1)}), kNow);
  Entry entry = intake->entries.at(0);
  entry.attempts = attempts;
  entry.updated_at = kNow - 60;
  return entry_json(entry);
}

TEST(MirrorSweep, ResumesStoredEntriesAndRecordsEachOutcome) {
  struct Case {
    const char* name;
    unsigned items_status;
    std::uint64_t attempts;  // of the stored entry
    bool resumed;
    Json last_error;
    Json permanent;
    std::uint64_t attempts_after;
  } cases[] = {
      {"done", 0, 0, true, nullptr, nullptr, 1},
      {"fifth failure", 404, 4, true, "verify", nullptr, 5},
      {"sixth failure", 404, 5, true, "verify", "verify", 6},
      {"rejected", 400, 0, true, "rejected", "rejected", 1},
      {"quota", 429, 2, true, "quota", nullptr, 2},
      {"given up", 0, 6, false, nullptr, nullptr, 6},
  };
  for (const auto& c : cases) {
    MirrorApp m;
    m.save(Settings{.enabled = true, .collector = "4242"});
    m.cloud.items_status = c.items_status;
    m.stored("put", "item:post:1", stored_post(m, "1", c.attempts));
    m.t.run(sweep(m.t.app));
    EXPECT_EQ(m.service.requests_to("POST", "/api/v1/social/mirror/items").size(), c.resumed ? 1u : 0u) << c.name;
    Json entry = m.stored("get", "item:post:1")["value"];
    EXPECT_EQ(entry["attempts"], c.attempts_after) << c.name;
    EXPECT_EQ(entry["permanent"], c.permanent) << c.name;
    EXPECT_EQ(entry["done"], c.resumed && c.items_status == 0) << c.name;
    Settings s = m.settings();
    EXPECT_EQ(s.last_error ? Json(*s.last_error) : Json(), c.last_error) << c.name;
    EXPECT_EQ(s.synced_posts, c.resumed && c.items_status == 0 ? 1u : 0u) << c.name;
  }
}

TEST(MirrorSweep, APauseStartsNoFurtherItem) {
  MirrorApp m;
  m.save(Settings{.enabled = true, .collector = "4242"});
  m.cloud.items_status = 503;
  for (const char* id : {"1", "2", "3", "4"}) m.stored("put", std::string("item:post:") + id, stored_post(m, id, 0));
  m.t.run(sweep(m.t.app));
  EXPECT_LE(m.service.requests_to("POST", "/api/v1/social/mirror/items").size(), 2u);
  EXPECT_EQ(m.settings().last_error, "paused");
  const Json listed = m.stored("list");
  for (const Json& entry : listed["items"]) EXPECT_EQ(entry["attempts"], 0) << json::dump(entry);
}

TEST(MirrorSweep, AnotherInstagramAccountStopsTheIntakeRun) {
  MirrorApp m;
  serve_media(m, "1", 1);
  m.save(Settings{.enabled = true, .collector = "999"});
  auto intake = intake_entries("ann.b", reply_of({post_item("1", 1)}), kNow);
  m.t.run(sync(m.t.app, kOwner, intake->entries, intake->collector, m.generation(), m.state().stop_count.load()));
  EXPECT_EQ(m.settings().last_error, "instagram_changed");
  EXPECT_EQ(m.stored("list")["items"], Json::array());
  EXPECT_TRUE(m.cloud.declared().empty());
}

TEST(MirrorCommands, EnableChecksTheCollectorTheOwnerAndTheServicesOffer) {
  MirrorApp m;
  EXPECT_EQ(m.command("social_mirror_enable", {{"collector", ""}, {"expectedOwner", "nobody"}})["error"],
            kConnectInstagramFirstText);
  EXPECT_EQ(m.command("social_mirror_enable", {{"collector", std::string(31, '1')}})["error"],
            kConnectInstagramFirstText);
  EXPECT_EQ(m.command("social_mirror_status", {{"expectedOwner", "owner-2"}})["error"], "Ostrel account changed");
  m.cloud.mirror_status = {{"enabled", true}, {"allowed", "true"}, {"granted", true}};
  EXPECT_EQ(m.command("social_mirror_enable", {{"collector", "1"}})["error"], kNotOfferedText);
}

TEST(MirrorCommands, EnableRefusesWithoutTheGrant) {
  MirrorApp m;
  m.cloud.mirror_status = {{"enabled", true}, {"allowed", true}, {"granted", false}};
  EXPECT_EQ(m.command("social_mirror_enable", {{"collector", "1"}})["error"], kNotGrantedText);
  EXPECT_EQ(m.settings(), Settings{});
}

}  // namespace
}  // namespace ostrel::social_mirror
