// Telegram media through the live helper: the scripted helper seals a file
// and answers the download; the command answers the plain bytes, the cache
// answers again without asking, and every other answer has its sentence.
// The archive's fetcher reports the sealed file by path.
#include "desktop/sources/telegram_helper/tests/live_fixture.h"

#include "core/crypto.h"
#include "desktop/sources/telegram_helper/media.h"

namespace {

using namespace ostrel::telegram_helper;
using namespace ostrel::telegram_helper::testing;
using ostrel::json::Json;
using namespace std::chrono_literals;
namespace hs = ostrel::helper_supervisor;

constexpr char kPlain[] = "the voice note's bytes";

struct MediaApp : LiveApp {
  std::string key = *store_key(app, kOwner);
  std::string sha = ostrel::crypto::sha256_hex(kPlain);

  MediaApp() { sign_in(); }
  Json ready(std::uint64_t bytes, const std::string& mime = "audio/ogg", const std::string& ext = "ogg") {
    return write({{"type", "download_result"}, {"id", "$id"}, {"state", "ready"}, {"mime", mime},
                  {"bytes", bytes}, {"sha256", sha}, {"file", "media/" + sha + "." + ext}});
  }
  Json sealed(const std::string& ext = "ogg") { return {{"seal", kPlain}, {"key", key}, {"ext", ext}}; }
  void run_live(std::vector<Json> after) {
    std::vector<Json> steps{hello(), connected()};
    steps.insert(steps.end(), after.begin(), after.end());
    scenario(steps);
    ASSERT_EQ(start(Mode::Start), std::nullopt);
    ASSERT_TRUE(wait_until([&] { return live().connection == "connected"; }, 5s));
  }
  Answer media(const std::string& peer = "telegram:user:42", const std::string& msg = "7") {
    return invoke("telegram_live_media", {{"peer", peer}, {"messageId", msg}});
  }
  int asked() {
    int count = 0;
    for (const auto& line : log()) count += line.find("\"type\":\"download\"") != std::string::npos;
    return count;
  }
};


TEST(TelegramMedia, AReadyFileIsReadOnceAndThenFromTheCache) {
  MediaApp t;
  t.run_live({t.sealed(), wait_for("\"type\":\"download\""), t.ready(sizeof kPlain - 1)});
  ostrel::app::CommandTable table;
  register_commands(table);
  auto run = [&] {
    Json args{{"expectedOwner", kOwner}, {"peer", "telegram:user:42"}, {"messageId", "7"}};
    auto extracted = ostrel::app::extract_args("telegram_live_media", table.find("telegram_live_media")->params, args);
    ostrel::app::CommandCall call{t.app, "main"};
    return t.account.run(table.find("telegram_live_media")->async_body(call, *extracted));
  };
  for (int round = 0; round < 2; ++round) {
    auto reply = run();
    ASSERT_TRUE(reply) << reply.error();
    const auto& bytes = std::get<ostrel::Bytes>(*reply);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kPlain);
  }
  EXPECT_EQ(t.asked(), 1);

  // A moved file is downloaded again; the helper now does not answer.
  t.silent_helper_waits();
  fs::remove_all(t.folder / "media");
  EXPECT_EQ(t.media().error, "Telegram's live connection is not running");
  EXPECT_EQ(t.asked(), 2);
}

TEST(TelegramMedia, EveryOtherAnswerHasItsSentence) {
  struct Case {
    const char* what;
    std::vector<Json> steps;
    std::string error;
  };
  MediaApp probe;
  const std::uint64_t size = sizeof kPlain - 1;
  std::vector<Case> cases = {
      {"a size off by one", {probe.sealed(), wait_for("download"), probe.ready(size + 1)},
       "Telegram did not send this file yet. Try again in a moment."},
      {"a file sealed under another name", {probe.sealed("oga"), wait_for("download"), probe.ready(size)},
       "Telegram did not send this file yet. Try again in a moment."},
      {"retry", {wait_for("download"), write({{"type", "download_result"}, {"id", "$id"}, {"state", "retry"}})},
       "Telegram did not send this file yet. Try again in a moment."},
      {"expired",
       {wait_for("download"),
        write({{"type", "download_result"}, {"id", "$id"}, {"state", "unavailable"}, {"reason", "expired"}})},
       "This file is no longer available on Telegram."},
      {"too large",
       {wait_for("download"),
        write({{"type", "download_result"}, {"id", "$id"}, {"state", "unavailable"}, {"reason", "too_large"}})},
       "This file is larger than Ostrel downloads (25 MB for video and audio, 10 MB otherwise). Open Telegram to see it."},
      {"unsupported",
       {wait_for("download"),
        write({{"type", "download_result"}, {"id", "$id"}, {"state", "unavailable"}, {"reason", "unsupported_type"}})},
       "This file cannot be shown here. Open Telegram to see it."},
      {"no answer", {wait_for("download")}, "Telegram's live connection is not running"},
  };
  for (auto& c : cases) {
    MediaApp t;
    if (c.steps.size() == 1) t.silent_helper_waits();  // it only waits: nothing answers
    t.run_live(c.steps);
    EXPECT_EQ(t.media().error, c.error) << c.what;
  }
}

TEST(TelegramMedia, RefusesBeforeAskingTheHelper) {
  MediaApp t;
  t.run_live({});
  EXPECT_EQ(t.media("telegram:user:").error, "Choose a Telegram chat");
  EXPECT_EQ(t.media("telegram:user:42", "x").error, "This file cannot be shown here. Open Telegram to see it.");
  t.app.state<ostrel::source_access::SourceAccess>().restore_archive(kOwner, {});
  EXPECT_EQ(t.media().error, "Telegram's live connection is not running");
  EXPECT_EQ(t.asked(), 0);
}

TEST(TelegramMedia, TheArchiveFetcherReportsTheSealedFileAndTheArchiveMime) {
  MediaApp t;
  t.run_live({t.sealed("m4a"), wait_for("download"), t.ready(sizeof kPlain - 1, "audio/x-m4a", "m4a")});
  auto fetched = t.account.run(archive_fetch(t.app, "telegram", Json{{"url", "tg-media:42:7"}, {"kind", "telegram"}}));
  EXPECT_EQ(fetched["mime"], "audio/mp4");
  EXPECT_EQ(fetched["bytes"], sizeof kPlain - 1);
  EXPECT_EQ(fetched["sha256"], t.sha);
  const std::string locator = fetched.value("locator", "");
  EXPECT_EQ(locator, (t.folder / "media" / (t.sha + ".m4a")).string());
  auto plain = unseal_media(t.app, kOwner, locator);
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), kPlain);
  EXPECT_FALSE(unseal_media(t.app, kOwner, t.root.path() / (t.sha + ".m4a")));
  EXPECT_EQ(t.account.run(archive_fetch(t.app, "telegram", Json{{"url", "tg-media:42"}})),
            Json({{"unavailable", "download_failed"}}));
}

}  // namespace
