#include "desktop/sources/instagram_dm_media/message_download.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/account/account_state.h"
#include "desktop/account/owner_guard.h"
#include "desktop/sources/instagram/tests/instagram_app.h"
#include "testing/fake_media_cdn.h"

namespace ostrel::instagram_dm_media {
namespace {

using instagram::MediaResponse;
using instagram::testing::InstagramApp;
using instagram::testing::error_of;
using instagram::testing::kOwner;
using namespace std::chrono_literals;

std::string mp4(std::size_t size) {
  std::string body(size, '\0');
  body.replace(4, 4, "ftyp");
  return body;
}

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(InstagramVoiceBody, TypesContainersAndTheCap) {
  const std::string adts("\xFF\xF1\x50\x80\x00\x1F\xFC", 7);
  struct Case {
    const char* type;
    std::string body;
    const char* error;
  };
  const Case cases[] = {
      {"Audio/MP4; codecs=mp4a", mp4(12), ""},
      {"audio/x-m4a", mp4(40), ""},
      {"audio/mpeg", mp4(12), kVoiceFormatText},
      {"audio/aac", adts, ""},
      {"audio/mp4", adts, kVoiceFormatText},
      {"audio/aac", adts.substr(0, 6), kVoiceFormatText},
      {"audio/aac", std::string("\xFF\xF2\x50\x80\x00\x1F\xFC", 7), kVoiceFormatText},
      {"audio/mp4\x01", mp4(12), kVoiceFormatText},
      {"video/mp4", mp4(11), kVoiceFormatText},
  };
  for (const auto& c : cases) {
    MediaResponse response{200, std::string(c.type), std::nullopt, bytes(c.body)};
    auto body = voice_body(std::move(response), kVoiceLimit);
    EXPECT_EQ(body ? std::string() : body.error(), c.error) << c.type;
  }
  MediaResponse announced{200, "audio/mp4", kVoiceLimit + 1, {}};
  EXPECT_EQ(error_of(voice_body(std::move(announced), kVoiceLimit)), kVoiceTooLargeText);
  MediaResponse over{200, "audio/mp4", std::nullopt, bytes(mp4(20)), true};
  EXPECT_EQ(error_of(voice_body(std::move(over), kVoiceLimit)), kVoiceTooLargeText);
  MediaResponse broken{200, "audio/mp4", std::nullopt, bytes(mp4(20)), false, true};
  EXPECT_EQ(error_of(voice_body(std::move(broken), kVoiceLimit)), kVoiceStoppedText);
}

struct MessageMediaTest : ::testing::Test {
  ostrel::testing::FakeMediaCdn cdn;
  std::unique_ptr<InstagramApp> t;
  void SetUp() override {
    t = std::make_unique<InstagramApp>();
    t->core->options.media_connect_to = cdn.connect_to();
    t->core->options.media_ca_file = cdn.ca_file();
    t->sign_in();
  }
  std::expected<Bytes, std::string> get(const std::string& path, const std::string& kind) {
    return t->run(instagram_dm_media(t->app, kOwner, "https://video.fbcdn.net" + path, kind));
  }
};

TEST_F(MessageMediaTest, VideosAndVoiceMessagesComeWithinTheirCaps) {
  cdn.serve("/v.mp4", {200, "video/mp4", mp4(64)});
  cdn.serve("/voice.m4a", {200, "audio/mp4", mp4(kVoiceLimit)});
  cdn.serve("/big.m4a", {200, "audio/mp4", mp4(kVoiceLimit + 1)});
  cdn.serve("/gone.mp4", {403, "text/plain", "no"});
  cdn.serve("/moved.mp4", {302, "", ""});
  EXPECT_EQ(get("/v.mp4", "video").value().size(), 64u);
  EXPECT_EQ(get("/voice.m4a", "audio").value().size(), kVoiceLimit);
  EXPECT_EQ(error_of(get("/big.m4a", "audio")), kVoiceTooLargeText);
  EXPECT_EQ(error_of(get("/gone.mp4", "video")), kMediaExpiredText);
  EXPECT_EQ(error_of(get("/moved.mp4", "video")), kMediaExpiredText) << "a redirect is not followed";
  EXPECT_EQ(error_of(get("/v.mp4", "image")), kUnsupportedMessageMediaText);
  EXPECT_EQ(error_of(t->run(instagram_dm_media(t->app, kOwner, "https://example.com/v.mp4", "video"))),
            instagram::kUnsupportedHostText);
  EXPECT_EQ(error_of(t->run(instagram_dm_media(t->app, "someone-else", "https://video.fbcdn.net/v.mp4", "video"))),
            ostrel_account::kAccountChangedText);
  EXPECT_EQ(cdn.requested(),
            (std::vector<std::string>{"/v.mp4", "/voice.m4a", "/big.m4a", "/gone.mp4", "/moved.mp4"}));
}

TEST_F(MessageMediaTest, AThirdDownloadIsRefusedAndAnAccountSwitchDropsTheBytes) {
  cdn.serve("/v.mp4", {200, "video/mp4", mp4(64), std::nullopt, true});
  const std::string address = "https://video.fbcdn.net/v.mp4";
  auto start = [&] {
    return boost::asio::co_spawn(t->core->runtime.executor(), instagram_dm_media(t->app, kOwner, address, "video"),
                                 boost::asio::use_future);
  };
  auto one = start();
  auto two = start();
  for (int i = 0; i < 4000 && t->state().dm_reads.users() < 2; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(error_of(get("/v.mp4", "video")), kTwoLoadingText);
  EXPECT_EQ(t->state().video_reads.users(), 0u) << "Story videos keep their own permits";
  t->app.state<ostrel_account::AccountState>().generation.fetch_add(1);
  cdn.release();
  ASSERT_EQ(one.wait_for(60s), std::future_status::ready);
  ASSERT_EQ(two.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(error_of(one.get()), ostrel_account::kAccountChangedText);
  EXPECT_EQ(error_of(two.get()), ostrel_account::kAccountChangedText);
  EXPECT_EQ(t->state().dm_reads.users(), 0u);
}

}  // namespace
}  // namespace ostrel::instagram_dm_media
