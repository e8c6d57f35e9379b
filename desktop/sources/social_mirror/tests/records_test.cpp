// The mirror's pure rules: stored records, the operation map, failure
// classification, what may be resumed and what an updates reply brings in.
#include "desktop/sources/social_mirror/mirror_records.h"

#include "desktop/sources/social_mirror/mirror_channel.h"

#include <gtest/gtest.h>

namespace ostrel::social_mirror {
namespace {

using json::Json;

constexpr char kImage[] = "https://scontent.cdninstagram.com/v/i";
constexpr std::int64_t kNow = 1'800'000'000;  // 2027-01-15T08:00:00Z

std::string body_text(const ostrel_account::HttpRequest& r) { return std::string(r.body.text()); }

TEST(Endpoint, MapsTheSevenOperationsAndRefusesEverythingElse) {
  const std::string base = "https://svc.example/api/v1";
  auto sized = [](std::size_t bytes) {
    // {"p":"xxx"} is 8 bytes of frame around the text.
    return Json{{"op", "items"}, {"body", {{"p", std::string(bytes - 8, 'x')}}}};
  };
  struct Case {
    const char* name;
    std::optional<Json> payload;
    const char* method;  // null: refused with `error`
    const char* path;
    const char* error;
  } cases[] = {
      {"none", std::nullopt, nullptr, nullptr, kMissingRequestText},
      {"Items", Json{{"op", "Items"}, {"body", Json::object()}}, nullptr, nullptr, kUnknownRequestText},
      {"space", Json{{"op", " items"}, {"body", Json::object()}}, nullptr, nullptr, kUnknownRequestText},
      {"media", Json{{"op", "media"}}, nullptr, nullptr, kUnknownRequestText},
      {"number", Json{{"op", 3}}, nullptr, nullptr, kUnknownRequestText},
      {"200000 bytes", sized(200'000), "POST", "/social/mirror/items", nullptr},
      {"200001 bytes", sized(200'001), nullptr, nullptr, kInvalidRequestText},
      {"complete array", Json{{"op", "complete"}, {"body", Json::array()}}, nullptr, nullptr, kInvalidRequestText},
      {"relationships without body", Json{{"op", "relationships"}}, nullptr, nullptr, kInvalidRequestText},
      {"status", Json{{"op", "status"}, {"body", {{"x", 1}}}}, "GET", "/social/mirror/status", nullptr},
      {"purge with body", Json{{"op", "purge"}, {"body", {{"x", 1}}}}, "DELETE", "/social/mirror", nullptr},
      {"purge bare", Json{{"op", "purge"}}, "DELETE", "/social/mirror", nullptr},
      {"relationships_purge", Json{{"op", "relationships_purge"}}, "DELETE", "/desktop/instagram/relationships",
       nullptr},
      {"complete", Json{{"op", "complete"}, {"body", {{"itemId", "i"}}}}, "POST", "/social/mirror/media/complete",
       nullptr},
      {"profile_people", Json{{"op", "profile_people"}, {"body", Json::object()}}, "POST",
       "/desktop/instagram/profile-people", nullptr},
  };
  for (const auto& c : cases) {
    auto got = endpoint(base, c.payload);
    if (c.method == nullptr) {
      EXPECT_EQ(got ? std::string() : got.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(got->method, c.method) << c.name;
    EXPECT_EQ(got->url, base + c.path) << c.name;
    const bool has_body = std::string(c.method) == "POST";
    EXPECT_EQ(body_text(*got).empty(), !has_body) << c.name;
    if (has_body) EXPECT_EQ(Json::parse(body_text(*got)), (*c.payload)["body"]) << c.name;
  }
}

TEST(Classify, ReadsTheGrantChannelsStatusAndTexts) {
  const std::string http = "Ostrel returned HTTP ";
  struct Case {
    std::string text;
    ItemOutcome outcome;
  } cases[] = {
      {kTurnedOffText, ItemOutcome::stop()},
      {kAccountChangedText, ItemOutcome::stop()},
      {http + "400. bad", ItemOutcome::fail("rejected", true)},
      {http + "401. who", ItemOutcome::pause("reconnect")},
      {http + "403. INSUFFICIENT_SCOPE: more", ItemOutcome::pause("reconnect")},
      {http + "403. forbidden", ItemOutcome::pause("unavailable")},
      {http + "404. gone", ItemOutcome::fail("verify")},
      {http + "409. clash", ItemOutcome::fail("verify")},
      {http + "422. odd", ItemOutcome::fail("verify")},
      {http + "+429. slow down", ItemOutcome::pause("quota")},
      {http + "503. later", ItemOutcome::pause("paused")},
      {http + "500", ItemOutcome::fail("network")},
      {http + "70000. big", ItemOutcome::fail("network")},
      {http + " 429. spaced", ItemOutcome::fail("network")},
      {"Connect this Ostrel permission first", ItemOutcome::pause("reconnect")},
      {"Ostrel permission expired or revoked; reconnect", ItemOutcome::pause("reconnect")},
      {"Reconnect later", ItemOutcome::fail("network")},
      {"Invalid Stories sync request", ItemOutcome::fail("network")},
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.text), c.outcome) << c.text;
  EXPECT_EQ(http_status(http + "65535"), 65535);
  EXPECT_EQ(http_status(http + "65536"), std::nullopt);
  EXPECT_EQ(http_status("HTTP 400"), std::nullopt);
}

TEST(MirrorRecords, SettingsAndEntriesReadWithTheirDefaults) {
  EXPECT_EQ(read_settings(Json()), Settings{});
  EXPECT_EQ(read_settings(Json{{"collector", "42"}}), Settings{});
  EXPECT_EQ(read_settings(Json{{"enabled", true}, {"syncedPosts", "3"}}), Settings{});
  Settings on = read_settings(Json{{"enabled", true}});
  EXPECT_TRUE(on.enabled);
  EXPECT_EQ(on, (Settings{.enabled = true}));
  Settings full{true, "42", true, 3, 4, 99, "quota"};
  EXPECT_EQ(read_settings(settings_json(full)), full);

  Json bare = {{"kind", "post"}, {"externalId", "1"}, {"item", Json::object()},
               {"sources", Json::array({Json{{"position", 0}, {"mediaKind", "image"}, {"url", kImage}}})}};
  auto entry = read_entry(bare);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->updated_at, 0);
  EXPECT_FALSE(entry->done);
  EXPECT_EQ(entry->attempts, 0u);
  EXPECT_FALSE(entry->item_id || entry->permanent);
  EXPECT_EQ(entry_key(*entry), "item:post:1");
  EXPECT_EQ(entry_json(*read_entry(entry_json(*entry))), entry_json(*entry));
  Json missing = bare;
  missing["sources"][0].erase("position");
  EXPECT_FALSE(read_entry(missing));
}

TEST(Resumable, DoneGivenUpStaleAndExpiredEntriesStay) {
  Entry post{.kind = "post", .external_id = "1", .item = Json::object(), .updated_at = kNow};
  Entry story{.kind = "story", .external_id = "2", .item = {{"expiresAt", "2027-01-15T10:00:00Z"}}, .updated_at = kNow};
  struct Case {
    const char* name;
    Entry entry;
    bool resumable;
  } cases[] = {
      {"fresh post", post, true},
      {"five attempts", [&] { Entry e = post; e.attempts = 5; return e; }(), true},
      {"six attempts", [&] { Entry e = post; e.attempts = 6; return e; }(), false},
      {"done", [&] { Entry e = post; e.done = true; return e; }(), false},
      {"permanent", [&] { Entry e = post; e.permanent = "rejected"; return e; }(), false},
      {"exactly 48 h old", [&] { Entry e = post; e.updated_at = kNow - 172'800; return e; }(), true},
      {"a second older", [&] { Entry e = post; e.updated_at = kNow - 172'801; return e; }(), false},
      {"live Story", story, true},
      {"expired Story", [&] { Entry e = story; e.item["expiresAt"] = "2027-01-15T07:59:59Z"; return e; }(), false},
      {"Story without expiry", [&] { Entry e = story; e.item = Json::object(); return e; }(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(resumable(c.entry, kNow), c.resumable) << c.name;
}

TEST(Media, MagicBytesAndTheDeclaration) {
  EXPECT_TRUE(magic_matches("image/png", std::string("\x89PNG\r\n\x1a\n", 8)));
  EXPECT_FALSE(magic_matches("image/png", "\xFF\xD8\xFFxxxxx"));
  EXPECT_TRUE(magic_matches("image/jpeg", "\xFF\xD8\xFF"));
  EXPECT_TRUE(magic_matches("image/webp", "RIFF0000WEBP"));
  EXPECT_FALSE(magic_matches("image/webp", "RIFF0000WEB"));
  EXPECT_TRUE(magic_matches("video/mp4", "0000ftyp"));
  EXPECT_FALSE(magic_matches("image/gif", "GIF89a"));
  Json body = payload(Json{{"kind", "post"}}, {declare(2, "image", "image/jpeg", "abc")});
  EXPECT_EQ(body, Json::parse(R"({"items":[{"kind":"post","media":[{"position":2,"mediaKind":"image",
    "mime":"image/jpeg","bytes":3,
    "sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}]}]})"));
}

TEST(Media, TheItemsReplyNamesTheItemWithAUuidAndReadableUploads) {
  const std::string uuid = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  Json upload = {{"mediaKind", "image"}, {"position", 0}, {"mime", "image/jpeg"}, {"signedUrl", "u"}};
  auto reply = [&](Json element) { return Json{{"items", Json::array({std::move(element)})}}; };
  EXPECT_FALSE(declared_item(reply({{"externalId", "9"}, {"itemId", uuid}, {"uploads", Json::array()}}), "1"));
  EXPECT_FALSE(declared_item(reply({{"externalId", "1"}, {"itemId", "abc"}, {"uploads", Json::array()}}), "1"));
  EXPECT_FALSE(declared_item(Json{{"items", Json::object()}}, "1"));
  auto none = declared_item(reply({{"externalId", "1"}, {"itemId", uuid}}), "1");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->uploads);
  auto empty = declared_item(reply({{"externalId", "1"}, {"itemId", uuid}, {"uploads", Json::array()}}), "1");
  ASSERT_TRUE(empty && empty->uploads);
  EXPECT_TRUE(empty->uploads->empty());
  Json bad = upload;
  bad["position"] = 256;
  EXPECT_FALSE(declared_item(reply({{"externalId", "1"}, {"itemId", uuid}, {"uploads", Json::array({upload, bad})}}), "1")->uploads);
  auto two = declared_item(reply({{"externalId", "1"}, {"itemId", uuid}, {"uploads", Json::array({upload, upload})}}), "1");
  EXPECT_EQ(two->uploads->size(), 2u);
}

// A reply of the Instagram worker whose cache holds `updates`.
Json updates_reply(Json updates, Json owner_id = "0123") {
  return Json{{"cache", {{"owner", "owner.one"}, {"ownerId", owner_id}, {"updates", std::move(updates)}}},
              {"result", Json::object()}};
}

Json post(std::string id, int images = 1) {
  Json list = Json::array();
  for (int i = 0; i < images; ++i) list.push_back(std::string(kImage) + std::to_string(i));
  return Json{{"author", "Ann.B"}, {"kind", "post"}, {"id", "post:" + id}, {"accountId", "77"},
              {"publishedAt", "2027-01-15T07:00:00.5+02:00"}, {"sourceUrl", "https://www.instagram.com/p/Ab-1/"},
              {"images", list}, {"caption", "hi"}};
}

Json story(std::string id, std::string published, std::string expires) {
  return Json{{"author", "Ann.B"}, {"kind", "story"}, {"id", "story:" + id}, {"accountId", "77"},
              {"publishedAt", published}, {"expiresAt", expires},
              {"sourceUrl", "https://www.instagram.com/stories/Ann.B/" + id + "/"},
              {"images", {std::string(kImage) + "p"}}, {"videoUrl", std::string(kImage) + "v"}};
}

std::size_t count(std::string_view handle, const Json& reply) {
  auto intake = intake_entries(handle, reply, kNow);
  return intake ? intake->entries.size() : 0;
}

TEST(Intake, TakesOnlyWellFormedItemsOfTheProfileRead) {
  EXPECT_EQ(count("ann.b", updates_reply({post("1")})), 1u);
  EXPECT_EQ(count("OWNER.one", updates_reply({post("1")})), 0u);
  EXPECT_EQ(count("", updates_reply({post("1")})), 0u);
  EXPECT_EQ(count("ann.b", updates_reply({post("1")}, "12a")), 0u);
  EXPECT_EQ(intake_entries("ann.b", updates_reply({post("1")}), kNow)->collector, "0123");

  auto edited = [](Json item, const char* key, Json value) {
    item[key] = std::move(value);
    return item;
  };
  struct Case {
    const char* name;
    Json item;
    bool taken;
  } cases[] = {
      {"another author", edited(post("1"), "author", "ann.c"), false},
      {"story id on a post", edited(post("1"), "id", "story:1"), false},
      {"empty id", edited(post("1"), "id", "post:"), false},
      {"81 digits", edited(post("1"), "id", "post:" + std::string(81, '1')), false},
      {"80 digits", edited(post("1"), "id", "post:" + std::string(80, '1')), true},
      {"reel", edited(post("1"), "sourceUrl", "https://www.instagram.com/reel/x_y/"), true},
      {"query", edited(post("1"), "sourceUrl", "https://www.instagram.com/p/Ab-1/?igsh=1"), false},
      {"no images", post("1", 0), false},
      {"refused images", edited(post("1"), "images", {"https://evil.example/a.jpg"}), false},
      {"bad time", edited(post("1"), "publishedAt", "yesterday"), false},
      {"other kind", edited(edited(post("1"), "kind", "reel"), "id", "reel:1"), false},
      {"Story of exactly 24 h", story("5", "2027-01-15T07:00:00.900Z", "2027-01-16T07:00:00.100Z"), true},
      {"Story a second longer", story("5", "2027-01-15T07:00:00.900Z", "2027-01-16T07:00:01Z"), false},
      {"expired Story", story("5", "2027-01-14T07:00:00Z", "2027-01-15T07:00:00Z"), false},
      {"Story address in another case", edited(story("5", "2027-01-15T07:00:00Z", "2027-01-16T07:00:00Z"),
                                               "sourceUrl", "https://www.instagram.com/stories/ann.b/5/"),
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(count("ann.b", updates_reply({c.item})), c.taken ? 1u : 0u) << c.name;
}

TEST(Intake, BuildsSourcesAndTheItemDescription) {
  auto intake = intake_entries("ann.b", updates_reply({post("1", 6), story("2", "2027-01-15T07:00:00Z",
                                                                           "2027-01-16T07:00:00+01:00")}),
                               kNow);
  ASSERT_TRUE(intake);
  ASSERT_EQ(intake->entries.size(), 2u);
  const Entry& p = intake->entries[0];
  ASSERT_EQ(p.sources.size(), 4u);
  for (std::uint8_t i = 0; i < 4; ++i) EXPECT_EQ(p.sources[i], (Source{i, "image", kImage + std::to_string(i)}));
  EXPECT_EQ(p.item, Json::parse(R"({"kind":"post","collectorAccountId":"0123","authorAccountId":"77",
    "author":"Ann.B","externalId":"1","publishedAt":"2027-01-15T07:00:00+02:00","caption":"hi",
    "sourceUrl":"https://www.instagram.com/p/Ab-1/"})"));
  const Entry& s = intake->entries[1];
  EXPECT_EQ(s.sources, (std::vector<Source>{{0, "video", std::string(kImage) + "v"},
                                            {0, "poster", std::string(kImage) + "p"}}));
  EXPECT_EQ(s.item["expiresAt"], "2027-01-16T07:00:00+01:00");
  EXPECT_EQ(s.item["caption"], "");

  Json video_only = story("3", "2027-01-15T07:00:00Z", "2027-01-16T07:00:00Z");
  video_only["images"] = Json::array();
  EXPECT_EQ(intake_entries("ann.b", updates_reply({video_only}), kNow)->entries.at(0).sources,
            (std::vector<Source>{{0, "video", std::string(kImage) + "v"}}));
  video_only.erase("videoUrl");
  EXPECT_EQ(count("ann.b", updates_reply({video_only})), 0u);
}

TEST(Intake, CaptionsAreCutInUtf16Units) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  EXPECT_EQ(cut_utf16(std::string(2199, 'a') + emoji, 2200), std::string(2199, 'a'));
  EXPECT_EQ(cut_utf16(std::string(2198, 'a') + emoji, 2200), std::string(2198, 'a') + emoji);
  EXPECT_EQ(cut_utf16("\xC3\xA9\xC3\xA9", 1), "\xC3\xA9");
}

TEST(StatusValue, TheServersReportKeepsOnlyTrueFlagsAndNonNegativeIntegers) {
  EXPECT_EQ(server_value(Json{{"enabled", "true"}, {"allowed", true}, {"granted", 1},
                              {"usage", {{"bytes", -1}, {"items", 3}}}, {"quota", {{"bytes", 1.5}}}}),
            Json::parse(R"({"enabled":false,"allowed":true,"granted":false,
              "usage":{"bytes":null,"items":3},"quotaBytes":null})"));
  EXPECT_EQ(server_value(Json::object()),
            Json::parse(R"({"enabled":false,"allowed":false,"granted":false,
              "usage":{"bytes":null,"items":null},"quotaBytes":null})"));
  EXPECT_EQ(server_value(Json{{"usage", {{"bytes", "12"}}}, {"quota", {{"bytes", 5000}}}})["quotaBytes"], 5000);
}

}  // namespace
}  // namespace ostrel::social_mirror
