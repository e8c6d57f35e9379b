#include "desktop/sources/instagram_saves/saves.h"

#include <map>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "desktop/account/account_state.h"
#include "desktop/account/owner_guard.h"
#include "desktop/sources/instagram/tests/instagram_app.h"

namespace ostrel::instagram_saves {
namespace {

namespace asio = boost::asio;
using instagram::testing::error_of;
using instagram::testing::InstagramApp;
using instagram::testing::kOwner;
using json::Json;

std::string iso(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return text;
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string mp4(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i * 7 % 251);
  body.replace(4, 4, "ftyp");
  return body;
}

// The worker's saved items as far as a save and a read-back need them.
struct FakeStore {
  struct Saved {
    std::string person;
    Json body;
    std::map<std::pair<std::uint64_t, std::uint64_t>, Json> chunks;
    bool complete = false;
  };
  std::map<std::string, Saved> saves;
  std::vector<Json> sent;
  std::optional<std::uint64_t> fail_chunk;  // the chunk request (counted from 0) that fails
  std::uint64_t chunks_sent = 0;

  JsonResult answer(const Json& command) {
    sent.push_back(command.contains("bytes") ? Json{{"command", command["command"]}, {"part", command["part"]}}
                                             : command);
    const std::string name = command["command"];
    const std::string id = command.value("id", "");
    if (name == "instagram_saved_info") {
      auto found = saves.find(id);
      return Json{{"item", found != saves.end() && found->second.complete ? found->second.body : Json(nullptr)}};
    }
    if (name == "instagram_save_begin") {
      auto& saved = saves[id];
      saved.person = command["person_id"];
      if (saved.complete) return Json{{"id", id}, {"saved", true}};
      saved.body = command["body"];
      saved.chunks.clear();
      return Json{{"id", id}, {"saved", false}};
    }
    if (name == "instagram_save_chunk") {
      if (fail_chunk && chunks_sent++ == *fail_chunk) return std::unexpected(std::string("store refused"));
      // The bytes cross to the worker as their base64 text; the worker
      // answers a read with an array of numbers.
      if (!command["bytes"].is_string()) return std::unexpected(std::string("bytes not sent as base64"));
      auto decoded = base64::decode(command["bytes"].get<std::string>());
      if (!decoded) return std::unexpected(std::string("bytes not sent as base64"));
      Json numbers = Json::array();
      for (unsigned char c : *decoded) numbers.push_back(c);
      saves[id].chunks[{command["asset"], command["part"]}] = std::move(numbers);
      return Json{{"stored", true}};
    }
    if (name == "instagram_save_finish") {
      saves[id].complete = true;
      return Json{{"id", id}, {"saved", true}};
    }
    if (name == "instagram_saved_chunk") {
      auto& chunks = saves[id].chunks;
      auto found = chunks.find({command["asset"], command["part"]});
      return Json{{"bytes", found == chunks.end() ? Json(nullptr) : found->second}};
    }
    return Json{{"items", Json::array()}, {"hasMore", false}, {"asked", command}};
  }
};

struct SavesTest : ::testing::Test {
  InstagramApp t;
  FakeStore store;
  Json cache{{"ownerId", "42"}, {"updates", Json::array()}};
  std::map<std::string, instagram::MediaResponse> videos;
  std::vector<std::string> fetched;
  std::function<void()> during_download;

  void SetUp() override { t.sign_in(); }

  Roads roads() {
    Roads roads;
    roads.status = [this](std::string) -> asio::awaitable<JsonResult> { co_return Json{{"cache", cache}}; };
    roads.store = [this](std::uint64_t, std::string, Json command) -> asio::awaitable<JsonResult> {
      co_return store.answer(command);
    };
    roads.image = [this](std::string url, std::string) -> asio::awaitable<JsonResult> {
      fetched.push_back(url);
      if (during_download) during_download();
      if (url.ends_with("bad")) co_return Json("data:image/jpeg,xx");
      co_return Json("data:image/jpeg;base64," + base64::encode(std::string(524'289, 'j')));
    };
    roads.video = [this](std::string url) -> asio::awaitable<std::optional<instagram::MediaResponse>> {
      fetched.push_back(url);
      if (during_download) during_download();
      auto found = videos.find(url);
      if (found == videos.end()) co_return std::nullopt;
      co_return found->second;
    };
    return roads;
  }
  JsonResult save(const std::string& source, const std::string& person = "p1") {
    return t.run(save_instagram_item(t.app, roads(), kOwner, source, person));
  }
  std::expected<Bytes, std::string> media(const std::string& id, std::uint64_t asset) {
    return t.run(instagram_saved_media(t.app, roads(), kOwner, id, asset));
  }
  Json story(const std::string& id, std::int64_t ends_in, Json video = nullptr) {
    return Json{{"id", id}, {"kind", "story"}, {"author", "ann"}, {"publishedAt", iso(unix_now())},
                {"expiresAt", iso(unix_now() + ends_in)}, {"videoUrl", video},
                {"images", {"https://a.cdninstagram.com/s.jpg"}}, {"sourceUrl", "https://www.instagram.com/stories/ann/1/"}};
  }
  Json post(const std::string& id, Json images) {
    return Json{{"id", id}, {"kind", "post"}, {"author", "ann"}, {"caption", 5}, {"publishedAt", "2026-12-01T10:00:00+00:00"},
                {"sourceUrl", "http://www.instagram.com/p/Q/"}, {"likes", 3}, {"images", std::move(images)}};
  }
  std::size_t count(const char* command) {
    return std::count_if(store.sent.begin(), store.sent.end(), [&](const Json& sent) { return sent["command"] == command; });
  }
};

TEST_F(SavesTest, AFullSizeStoryVideoIsSavedInSixtyFourChunksAndReadBackWhole) {
  const std::string url = "https://video.cdninstagram.com/v.mp4";
  const std::string video = mp4(instagram::kVideoLimit);
  videos[url] = {200, "video/mp4", std::nullopt, Bytes(video.begin(), video.end())};
  cache["updates"].push_back(story("story:9", 3'600, url));
  auto saved = save("story:9");
  ASSERT_TRUE(saved) << saved.error();
  const std::string id = save_id("42", "story:9");
  EXPECT_EQ(*saved, (Json{{"id", id}, {"saved", true}}));
  EXPECT_EQ(fetched, std::vector<std::string>{url}) << "a video Story saves its video alone";
  EXPECT_EQ(count("instagram_save_chunk"), 64u);
  const Json& body = store.saves[id].body;
  EXPECT_EQ(body, (Json{{"kind", "story"}, {"author", "ann"}, {"caption", ""}, {"publishedAt", body["publishedAt"]},
                        {"sourceUrl", "https://www.instagram.com/stories/ann/1/"},
                        {"media", {{{"mime", "video/mp4"}, {"size", instagram::kVideoLimit}}}}}));
  EXPECT_EQ(store.saves[id].chunks.at({0, 63}).size(), kChunkBytes);

  store.sent.clear();
  auto back = media(id, 0);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(*back == Bytes(video.begin(), video.end()));
  EXPECT_EQ(count("instagram_saved_chunk"), 64u);
  EXPECT_EQ(error_of(media(id, 1)), kSavedMediaUnavailableText);
}

TEST_F(SavesTest, ACompleteSaveOnlyMovesToTheOtherContact) {
  cache["updates"].push_back(post("post:1", {"https://a.cdninstagram.com/a.jpg"}));
  ASSERT_TRUE(save("post:1"));
  const std::string id = save_id("42", "post:1");
  EXPECT_EQ(store.saves[id].body["caption"], "");
  EXPECT_EQ(store.saves[id].body["sourceUrl"], "") << "an http link is not kept";
  EXPECT_FALSE(store.saves[id].body.contains("likes"));
  EXPECT_EQ(store.saves[id].chunks.size(), 2u) << "524,289 bytes make two chunks";
  EXPECT_EQ(store.saves[id].chunks.at({0, 1}).size(), 1u);
  cache["updates"] = Json::array();
  fetched.clear();
  auto moved = save("post:1", "p2");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(store.saves[id].person, "p2");
  EXPECT_TRUE(fetched.empty());
  EXPECT_NE(save_id("43", "post:1"), id);
}

TEST_F(SavesTest, OnlyOneSaveAtATimeAndAnAccountSwitchStoresNothing) {
  cache["updates"].push_back(post("post:1", {"https://a.cdninstagram.com/a.jpg"}));
  auto& saving = t.state().saving;
  {
    ASSERT_TRUE(saving.try_lock());
    app::AsyncLock::Guard held(&saving);
    EXPECT_EQ(error_of(save("post:1")), kSavingText);
  }
  during_download = [&] { t.app.state<ostrel_account::AccountState>().generation.fetch_add(1); };
  EXPECT_EQ(error_of(save("post:1")), ostrel_account::kAccountChangedText);
  EXPECT_EQ(count("instagram_save_begin"), 0u);
  EXPECT_EQ(saving.users(), 0u);
}

TEST_F(SavesTest, RefusalsBeforeAnythingIsStored) {
  const std::string url = "https://video.cdninstagram.com/gone.mp4";
  videos[url] = {403, "text/plain", std::nullopt, {}};
  std::vector<Json> images_11(11, Json("https://a.cdninstagram.com/a.jpg"));
  Json no_expiry = story("story:2", 60);
  no_expiry.erase("expiresAt");
  Json reel = post("post:7", {"https://a.cdninstagram.com/a.jpg"});
  reel["kind"] = "reel";
  cache["updates"] = {story("story:1", -1), no_expiry, story("story:3", 86'400 + 60), story("story:4", 60, url),
                      post("post:1", Json::array()), post("post:2", images_11), post("post:3", {5}),
                      post("post:4", {"https://a.cdninstagram.com/bad"}), reel,
                      story("story:5", 60, "https://example.com/v.mp4")};
  struct Case {
    std::string source, person;
    const char* error;
  };
  const Case cases[] = {
      {"", "p1", kChooseItemText},
      {std::string(161, 's'), "p1", kChooseItemText},
      {"post:1", std::string(101, 'p'), kChooseItemText},
      {std::string(160, 's'), std::string(100, 'p'), kUnavailableText},
      {"story:1", "p1", instagram::kStoryExpiredText},
      {"story:2", "p1", kNoExpiryText},
      {"story:3", "p1", instagram::kStoryExpiredText},
      {"story:4", "p1", kVideoExpiredText},
      {"story:5", "p1", instagram::kUnsupportedHostText},
      {"post:1", "p1", kNoMediaText},
      {"post:2", "p1", kNoMediaText},
      {"post:3", "p1", kInvalidImageText},
      {"post:4", "p1", kInvalidImageResponseText},
      {"post:7", "p1", kChooseKindText},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(save(c.source, c.person)), c.error) << c.source;
  EXPECT_EQ(count("instagram_save_begin"), 0u);
  cache.erase("ownerId");
  EXPECT_EQ(error_of(save("post:1")), kConnectFirstText);
}

TEST_F(SavesTest, AFailedChunkLeavesTheSaveIncompleteAndARetryStartsAgain) {
  cache["updates"].push_back(post("post:1", {"https://a.cdninstagram.com/a.jpg"}));
  store.fail_chunk = 1;
  EXPECT_EQ(error_of(save("post:1")), kChunkFailedText);
  const std::string id = save_id("42", "post:1");
  EXPECT_FALSE(store.saves[id].complete);
  EXPECT_EQ(error_of(media(id, 0)), kSavedMediaUnavailableText);
  ASSERT_TRUE(save("post:1"));
  EXPECT_EQ(media(id, 0).value().size(), 524'289u);
}

TEST_F(SavesTest, ReadBackChecksEveryChunk) {
  const std::string id = "a";
  auto& saved = store.saves[id];
  saved.complete = true;
  saved.body = Json{{"media", {{{"mime", "image/jpeg"}, {"size", 3}}, {{"mime", "image/jpeg"}, {"size", 0}}}}};
  const std::pair<Json, const char*> cases[] = {
      {Json::array({1, 2, 3}), ""},
      {Json::array({1, 2, 256}), kInvalidSavedMediaText},
      {Json::array({1, -2, 3}), kInvalidSavedMediaText},
      {Json::array({1, 2.5, 3}), kInvalidSavedMediaText},
      {Json::array({1, 2, 3, 4}), kInvalidSavedMediaText},
      {Json::array({1, 2}), kSavedMediaIncompleteText},
      {Json("x"), kSavedMediaUnavailableText},
  };
  for (const auto& [bytes, error] : cases) {
    saved.chunks[{0, 0}] = bytes;
    EXPECT_EQ(error_of(media(id, 0)), error) << bytes.dump();
  }
  EXPECT_EQ(error_of(media(id, 1)), kSavedMediaUnavailableText) << "a size of 0";
  auto listed = t.run(instagram_saved_items(t.app, roads(), kOwner, std::nullopt, 20));
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["asked"], (Json{{"command", "instagram_saved_items"}, {"person_id", nullptr}, {"offset", 20}}));
  EXPECT_EQ(error_of(t.run(instagram_saved_items(t.app, roads(), "someone", std::nullopt, 0))),
            ostrel_account::kAccountChangedText);
}

TEST(InstagramSaveLinks, OnlyHttpsLinksOnTheInstagramHostAreKept) {
  const std::pair<const char*, bool> cases[] = {
      {"https://www.instagram.com/p/Q/", true},  {"https://instagram.com/p/Q/", true},
      {"https://www.instagram.com:8443/p/Q/", true}, {"http://www.instagram.com/p/Q/", false},
      {"https://m.instagram.com/p/Q/", false},  {"https://u:p@www.instagram.com/p/Q/", false},
      {"https://evil.com/www.instagram.com", false},
  };
  for (const auto& [link, kept] : cases) EXPECT_EQ(source_link(Json(link)), kept ? link : "") << link;
  EXPECT_EQ(source_link(Json(5)), "");
}

}  // namespace
}  // namespace ostrel::instagram_saves
