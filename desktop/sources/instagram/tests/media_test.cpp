#include "desktop/sources/instagram/media.h"

#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/crypto.h"
#include "core/sqlite.h"
#include "desktop/sources/instagram/folders.h"
#include "desktop/sources/instagram/avatar_cache.h"
#include "desktop/sources/instagram/instagram_state.h"
#include "desktop/sources/instagram/tests/instagram_app.h"
#include "testing/fake_media_cdn.h"

namespace ostrel::instagram {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::InstagramApp;
using testing::kOwner;
using namespace std::chrono_literals;

constexpr std::int64_t kNow = 1'800'000'000;
const std::string kJpeg = std::string("\xFF\xD8\xFF", 3) + "jpeg";

std::string hex(std::int64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%llx", static_cast<long long>(value));
  return text;
}

std::string mp4(std::size_t size) {
  std::string body(size, '\0');
  body.replace(4, 4, "ftyp");
  return body;
}

// RFC 3339 for `seconds`, written in the given offset from UTC.
std::string iso(std::int64_t seconds, int offset_minutes = 0, const char* suffix = "Z") {
  std::time_t t = static_cast<std::time_t>(seconds + offset_minutes * 60);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", std::gmtime(&t));
  return std::string(text) + suffix;
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(InstagramMediaUrl, OnlyHttpsCdnHostsWithoutUserOrPort) {
  struct Case {
    const char* url;
    const char* error;
  };
  const Case cases[] = {
      {"https://scontent.cdninstagram.com/v/a.jpg?oe=1", ""},
      {"https://scontent.cdninstagram.com:443/a.jpg", ""},
      {"https://x.fbcdn.net/a.jpg", ""},
      {"https://cdninstagram.com/a.jpg", kUnsupportedHostText},
      {"https://scontent.cdninstagram.com:8443/a.jpg", kUnsupportedHostText},
      {"https://u@scontent.cdninstagram.com/a.jpg", kUnsupportedHostText},
      {"http://scontent.cdninstagram.com/a.jpg", kUnsupportedHostText},
      {"https://scontent.cdninstagram.com.example.org/a.jpg", kUnsupportedHostText},
      {"not a url", kInvalidMediaUrlText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(testing::error_of(media_url(c.url)), c.error);
  }
}

TEST(InstagramMediaUrl, TheFirstOeParameterIsTheExpiry) {
  auto expired = [](const std::string& query) {
    return media_expired(media_url("https://a.cdninstagram.com/p.jpg" + query).value(), kNow);
  };
  EXPECT_TRUE(expired("?oe=" + hex(kNow)));
  EXPECT_TRUE(expired("?oe=" + hex(kNow - 1)));
  EXPECT_FALSE(expired("?oe=" + hex(kNow + 1) + "&oe=1"));
  EXPECT_FALSE(expired(""));
  EXPECT_FALSE(expired("?oe=zz"));
  std::string upper = hex(kNow);
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_TRUE(expired("?oe=" + upper));
}

TEST(InstagramMediaBodies, TypesAndLimits) {
  auto image = [](std::optional<std::string> type, std::string body, std::size_t cap = 10) {
    MediaResponse r;
    r.status = 200;
    r.content_type = std::move(type);
    r.body.assign(body.begin(), body.end());
    r.over_cap = r.body.size() > cap;
    return image_body(std::move(r), cap);
  };
  auto typed = image("IMAGE/JPEG; charset=x", "abc");
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->type, "image/jpeg");
  EXPECT_EQ(testing::error_of(image("image/gif", "abc")), kUnsupportedImageText);
  EXPECT_EQ(testing::error_of(image(std::nullopt, "abc")), kUnsupportedImageText);
  EXPECT_EQ(testing::error_of(image("image/png\x01", "abc")), kUnsupportedImageText);
  EXPECT_EQ(testing::error_of(image("image/png", std::string(11, 'a'))), kImageTooLargeText);

  auto video = [](std::string type, std::string body, std::optional<std::uint64_t> announced = std::nullopt) {
    MediaResponse r;
    r.status = 200;
    r.content_type = std::move(type);
    r.announced_length = announced;
    r.body.assign(body.begin(), body.end());
    return video_body(std::move(r), 100);
  };
  EXPECT_TRUE(video("VIDEO/MP4", mp4(12)));
  EXPECT_EQ(testing::error_of(video("video/mp4", mp4(12).substr(0, 11))), kNotMp4Text);
  EXPECT_EQ(testing::error_of(video("video/mp4", std::string(12, 'x'))), kNotMp4Text);
  EXPECT_EQ(testing::error_of(video("video/webm", mp4(12))), kUnsupportedVideoText);
  EXPECT_EQ(testing::error_of(video("video/mp4", mp4(12), 101)), kVideoTooLargeText);
}

TEST(InstagramStories, LiveUntilTheirExpiryAndNeverADayAhead) {
  struct Case {
    std::string expires;
    const char* error;
  };
  const Case cases[] = {
      {iso(kNow + 3600), ""},
      {iso(kNow + 3600, 120, ".123+02:00"), ""},
      {iso(kNow - 60, -90, "-01:30"), kStoryExpiredText},
      {iso(kNow - 1), kStoryExpiredText},
      {iso(kNow), kStoryExpiredText},
      {iso(kNow + 25 * 3600), kStoryExpiredText},
      {"2027-01-15T08:00:00", kInvalidExpiryText},
      {"", kInvalidExpiryText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires);
    EXPECT_EQ(testing::error_of(live_story(c.expires, kNow)), c.error);
  }
}

struct MediaCdnTest : ::testing::Test {
  ostrel::testing::FakeMediaCdn cdn;
  std::unique_ptr<InstagramApp> t;
  void SetUp() override {
    t = std::make_unique<InstagramApp>();
    auto& options = t->core->options;
    options.media_connect_to = cdn.connect_to();
    options.media_ca_file = cdn.ca_file();
    t->sign_in();
  }
  std::string image_address(const std::string& path, std::int64_t expiry) {
    return "https://scontent.cdninstagram.com:443" + path + "?oe=" + hex(expiry);
  }
};

TEST_F(MediaCdnTest, ImagesUpToTheLimitPassAndOneByteMoreIsRefused) {
  cdn.serve("/exact.jpg", {200, "image/jpeg", std::string(kImageLimit, 'j')});
  cdn.serve("/over.jpg", {200, "image/jpeg", std::string(kImageLimit + 1, 'j')});
  cdn.serve("/moved.jpg", {302, "", ""});
  cdn.serve("/announced.jpg", {200, "image/jpeg", "jjjj", kImageLimit + 1, false, true});
  const auto later = unix_now() + 3600;
  auto exact = t->run(instagram_image(t->app, image_address("/exact.jpg", later), std::string(kOwner), std::nullopt));
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->get<std::string>().size(), std::string("data:image/jpeg;base64,").size() + 6'666'668);
  EXPECT_EQ(testing::error_of(t->run(instagram_image(t->app, image_address("/over.jpg", later), std::nullopt,
                                                     std::nullopt))),
            kImageTooLargeText);
  EXPECT_EQ(testing::error_of(t->run(instagram_image(t->app, image_address("/announced.jpg", later), std::nullopt,
                                                     std::nullopt))),
            kImageTooLargeText)
      << "a length announced before the type is refused by its size";
  EXPECT_EQ(testing::error_of(t->run(instagram_image(t->app, image_address("/moved.jpg", later), std::nullopt,
                                                     std::nullopt))),
            kUnsupportedImageText)
      << "a redirect is not followed";
  EXPECT_EQ(testing::error_of(t->run(instagram_image(t->app, image_address("/exact.jpg", unix_now() - 1),
                                                     std::nullopt, std::nullopt))),
            "Image link expired");
  EXPECT_EQ(testing::error_of(t->run(instagram_image(t->app, "https://scontent.cdninstagram.com:8443/exact.jpg",
                                                     std::nullopt, std::nullopt))),
            kUnsupportedHostText);
  EXPECT_EQ(cdn.requested(), (std::vector<std::string>{"/exact.jpg", "/over.jpg", "/announced.jpg", "/moved.jpg"}));
}

TEST_F(MediaCdnTest, AnAvatarIsKeptAndServedAfterItsLinkExpired) {
  cdn.serve("/p/a.jpg", {200, "image/jpeg", kJpeg});
  auto first = t->run(instagram_image(t->app, image_address("/p/a.jpg", unix_now() + 60), std::nullopt,
                                      std::string("avatar")));
  ASSERT_TRUE(first) << first.error();
  auto again = t->run(instagram_image(t->app, image_address("/p/a.jpg", unix_now() - 60), std::nullopt,
                                      std::string("avatar")));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(cdn.requested().size(), 1u);
}

TEST_F(MediaCdnTest, AThirdVideoIsRefusedWhileTwoLoad) {
  cdn.serve("/v.mp4", {200, "video/mp4", mp4(64), std::nullopt, true});
  const std::string address = "https://video.cdninstagram.com/v.mp4";
  const std::string expires = iso(unix_now() + 3600);
  auto start = [&] {
    return boost::asio::co_spawn(t->core->runtime.executor(), instagram_video(t->app, kOwner, address, expires),
                                 boost::asio::use_future);
  };
  auto one = start();
  auto two = start();
  for (int i = 0; i < 2000 && t->state().video_reads.users() < 2; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(testing::error_of(t->run(instagram_video(t->app, kOwner, address, expires))),
            "Two videos are already loading. Try again shortly.");
  cdn.release();
  ASSERT_EQ(one.wait_for(60s), std::future_status::ready);
  ASSERT_EQ(two.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(one.get().value().size(), 64u);
  EXPECT_EQ(two.get().value().size(), 64u);
  EXPECT_EQ(testing::error_of(t->run(instagram_video(t->app, kOwner, address, iso(unix_now() - 1)))),
            kStoryExpiredText);
}

TEST(InstagramAvatarCache, KeepsOnlyPicturesAndTheNewest6000) {
  ostrel::testing::TempFolder folder{"avatars"};
  const fs::path cache = folder.path() / "avatar-cache";
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8);
  const std::string webp12 = "RIFF0000WEBP", gif = "GIF89a....";
  auto bytes = [](const std::string& text) { return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); };
  keep_avatar(cache, "https://a.cdninstagram.com/g.gif", bytes(gif));
  keep_avatar(cache, "https://a.cdninstagram.com/w.webp", bytes(webp12));
  keep_avatar(cache, "https://a.cdninstagram.com/big.jpg", bytes(kJpeg + std::string(kMaxKeptAvatar, 'x')));
  EXPECT_FALSE(fs::exists(cache) && !fs::is_empty(cache));
  keep_avatar(cache, "https://a.cdninstagram.com/p.png?oe=1", bytes(png));
  EXPECT_EQ(cached_avatar(cache, "https://b.cdninstagram.com/p.png?oe=2"),
            "data:image/png;base64," + base64::encode(png)) << "the query is not part of the name";

  // 6,000 pictures, the oldest first; one more removes the oldest.
  const auto base_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (int i = 0; i < 6'000; ++i) {
    const fs::path file = cache / ("old" + std::to_string(i));
    testing::write_file(file, kJpeg);
    fs::last_write_time(file, base_time + std::chrono::seconds(i));
  }
  fs::last_write_time(cache / crypto::sha256_hex("/p.png"), base_time + std::chrono::seconds(10'000));
  keep_avatar(cache, "https://a.cdninstagram.com/new.jpg", bytes(kJpeg));
  EXPECT_FALSE(fs::exists(cache / "old0"));
  EXPECT_FALSE(fs::exists(cache / "old1"));
  EXPECT_TRUE(fs::exists(cache / "old2"));
  EXPECT_TRUE(kept_avatar_bytes(cache, "https://a.cdninstagram.com/new.jpg"));
}

}  // namespace
}  // namespace ostrel::instagram

namespace ostrel::instagram {
namespace {

TEST(InstagramSavedAvatars, OnlyRequestedIdsWithCdnLinksComeBack) {
  InstagramApp t;
  t.sign_in();
  t.install();
  std::vector<std::string> many;
  for (int i = 0; i < 101; ++i) many.push_back(std::to_string(i));
  EXPECT_EQ(testing::error_of(t.run(cached_avatars(t.app, kOwner, many))), kInvalidAvatarRequestText);
  EXPECT_EQ(t.run(cached_avatars(t.app, kOwner, {"1"})).value(), Json::object()) << "no cache yet";
  const fs::path root = account_root(t.app, kOwner).value();
  {
    auto db = sqlite::Database::open((root / "cache.sqlite").string(), sqlite::OpenMode::ReadWriteCreate).value();
    ASSERT_TRUE(db.exec("CREATE TABLE profiles (id TEXT PRIMARY KEY, data TEXT NOT NULL);"
                        "INSERT INTO profiles VALUES ('1', '{\"avatar\":\"https://a.cdninstagram.com/1.jpg\"}');"
                        "INSERT INTO profiles VALUES ('2', '{\"avatar\":\"https://example.org/2.jpg\"}');"
                        "INSERT INTO profiles VALUES ('3', '{\"avatar\":\"https://a.cdninstagram.com/3.jpg\"}');"));
  }
  auto found = t.run(cached_avatars(t.app, kOwner, {"1", "2"}));
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, (Json{{"1", "https://a.cdninstagram.com/1.jpg"}}));
}

}  // namespace
}  // namespace ostrel::instagram
