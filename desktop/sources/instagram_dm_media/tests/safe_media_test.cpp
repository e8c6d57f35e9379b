#include "desktop/sources/instagram_dm_media/safe_media.h"

#include <gtest/gtest.h>

namespace ostrel::instagram_dm_media {
namespace {

using json::Json;

const std::string kCdn = "https://scontent.cdninstagram.com/v/a.jpg";

TEST(SafeMedia, RebuildsEachKindFromItsAllowedKeys) {
  struct Case {
    const char* name;
    Json media;
    Json safe;
  };
  const Json unsupported = notice("Unsupported message");
  const Case cases[] = {
      {"null stays null", nullptr, nullptr},
      {"a text is no media", "photo", unsupported},
      {"an unknown kind", Json{{"kind", "sticker"}}, unsupported},
      {"photo", Json{{"kind", "photo"}, {"imageUrl", kCdn}, {"extra", 1}}, Json{{"kind", "photo"}, {"imageUrl", kCdn}}},
      {"photo elsewhere", Json{{"kind", "photo"}, {"imageUrl", "https://example.com/a.jpg"}}, unsupported},
      {"photo with a port", Json{{"kind", "photo"}, {"imageUrl", "https://scontent.cdninstagram.com:8443/a"}},
       unsupported},
      {"photo of 4,097 bytes", Json{{"kind", "photo"}, {"imageUrl", kCdn + std::string(4'097 - kCdn.size(), 'a')}},
       unsupported},
      {"gif elsewhere", Json{{"kind", "gif"}, {"imageUrl", "http://x.fbcdn.net/a"}}, notice("GIF or sticker")},
      {"video without addresses", Json{{"kind", "video"}, {"videoUrl", "ftp://x"}},
       Json{{"kind", "video"}, {"posterUrl", nullptr}, {"videoUrl", nullptr}}},
      {"voice of an hour", Json{{"kind", "voice"}, {"audioUrl", kCdn}, {"durationMs", 3'600'000}},
       Json{{"kind", "voice"}, {"audioUrl", kCdn}, {"durationMs", 3'600'000}}},
      {"share", Json{{"kind", "share"}, {"shareType", "clip"}, {"author", "a.b_c"}, {"caption", 5},
                     {"sourceUrl", "https://www.instagram.com/reel/Ab-1/"}},
       Json{{"kind", "share"}, {"shareType", "post"}, {"imageUrl", nullptr}, {"author", "a.b_c"}, {"caption", ""},
            {"sourceUrl", "https://www.instagram.com/reel/Ab-1/"}}},
      {"a link with a user name", Json{{"kind", "link"}, {"url", "https://u@example.org/"}}, nullptr},
      {"an ftp link", Json{{"kind", "link"}, {"url", "ftp://example.org/"}}, nullptr},
      {"a link in capitals", Json{{"kind", "link"}, {"url", "HTTPS://EXAMPLE.ORG/a"}, {"title", "t"}},
       Json{{"kind", "link"}, {"url", "https://example.org/a"}, {"title", "t"}, {"summary", ""}, {"imageUrl", nullptr}}},
      {"a notice of another label", Json{{"kind", "notice"}, {"label", "Sent a heart"}}, unsupported},
      {"a disappearing item keeps no address",
       Json{{"kind", "disappearing"}, {"label", "Gone"}, {"imageUrl", kCdn}},
       Json{{"kind", "disappearing"}, {"label", "Disappearing message"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_media(c.media), c.safe) << c.name;
}

TEST(SafeMedia, ValueRules) {
  for (const Json& duration : {Json(0), Json(3'600'001), Json(1500.5), Json("1500")}) {
    EXPECT_TRUE(safe_media(Json{{"kind", "voice"}, {"durationMs", duration}})["durationMs"].is_null())
        << json::dump(duration);
  }
  EXPECT_TRUE(username("a-b").is_null());
  for (const char* link : {"https://instagram.com/p/Ab/", "https://www.instagram.com/p/Ab",
                           "https://www.instagram.com/p/Ab/?x=1", "https://www.instagram.com/tv/Ab/",
                           "https://www.instagram.com:443/p/Ab/"}) {
    EXPECT_TRUE(instagram_link(link).is_null()) << link;
  }
  EXPECT_EQ(text("é" + std::string(5, 'x'), 3), "éxx") << "characters, not bytes";
}

TEST(SafeMedia, AThreadKeepsTwentyMessagesEachWithSafeMedia) {
  Json messages = Json::array();
  for (int i = 0; i < 25; ++i) messages.push_back(Json{{"id", std::to_string(i)}, {"text", "t"}});
  messages[0]["media"] = nullptr;
  messages[1]["media"] = Json{{"kind", "photo"}, {"imageUrl", "https://example.com/a"}};
  messages[2] = "not an object";
  Json thread{{"id", "1"}, {"messages", messages}};
  sanitize_thread(thread);
  ASSERT_EQ(thread["messages"].size(), 20u);
  EXPECT_TRUE(thread["messages"][0]["media"].is_null());
  EXPECT_EQ(thread["messages"][1]["media"], notice("Unsupported message"));
  EXPECT_EQ(thread["messages"][2], "not an object");
  EXPECT_TRUE(thread["messages"][3].contains("media") && thread["messages"][3]["media"].is_null());
  EXPECT_EQ(thread["messages"][3]["text"], "t");
}

}  // namespace
}  // namespace ostrel::instagram_dm_media
