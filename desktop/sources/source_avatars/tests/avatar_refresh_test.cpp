// The refresh of the owner's photo sources against the real worker, on a
// fixture home folder (Messages' nickname store, no WhatsApp), an address
// book file and a faked Instagram cache: what each source answers, which
// photos are converted and stored, the ten-minute rest of a source that
// saved, the 400-photo share of one refresh, and the refresh after an
// Instagram link.
#include <gtest/gtest.h>

#include <thread>

#include "core/base64.h"
#include "core/crypto.h"
#include "desktop/account/message_state.h"
#include "desktop/account/source_access.h"
#include "testing/contacts_fixture.h"
#include "desktop/sources/source_avatars/avatar_refresh.h"
#include "desktop/sources/source_avatars/avatar_roads.h"
#include "desktop/sources/source_avatars/avatar_state.h"
#include "desktop/sources/source_avatars/nickname_store.h"
#include "desktop/sources/source_avatars/tests/avatar_test_support.h"
#include "desktop/sources/source_avatars/tests/nickname_fixture.h"
#include "native/contacts_book.h"
#include "testing/fixture_files.h"
#include "testing/temp_folder.h"

namespace ostrel::source_avatars {
namespace {

using json::Json;
using ostrel_contacts::testing::ContactsApp;
using ostrel_contacts::testing::kOwner;

using testing::kAda;
constexpr char kCdn[] = "https://scontent.cdninstagram.com/v/t51/ada.jpg";

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

class AvatarRefresh : public ::testing::Test {
 protected:
  void SetUp() override {
    c.t.core->options.home = home.path();
    auto& state = c.t.app.state<SourceAvatarState>();
    roads->fetched = text_of(ostrel::testing::tiny_jpeg(40, 30));
    state.roads = roads;
    state.clock = [this] { return clock.load(); };
    for (const char* name : {"messages", "whatsapp", "contacts"}) {
      c.t.app.state<source_access::SourceAccess>().set_mode(name, "read_only");
    }
    auto& messages = c.t.app.state<message_actions::MessageState>();
    messages.access["messages"] = "read_only";
    messages.access["whatsapp"] = "read_only";
    nicknames(3, 0);
    ostrel::testing::write_file(home.path() / "book" / "ada.jpg", ostrel::testing::tiny_png(64, 64));
    book(3);
  }
  void TearDown() override { ostrel_contacts_use_book(nullptr); }

  fs::path nickname_root() const { return home.path() / kNicknameFolder; }
  // `count` people sharing a photo, numbered from `first`.
  void nicknames(int count, int first) {
    std::vector<std::pair<std::string, Bytes>> rows;
    Bytes jpeg = ostrel::testing::tiny_jpeg(8, 6);
    for (int i = first; i < first + count; ++i) {
      fs::path photo = nickname_root() / ("p" + std::to_string(i) + ".jpg");
      ostrel::testing::write_file(photo, ByteView(jpeg));
      rows.emplace_back("+1555" + std::to_string(1'000'000 + i),
                        fixture::archive(fixture::Nickname{.image_path = photo.string()}, fixture::Form::Binary));
    }
    fixture::write_database(nickname_root() / "handledNicknamesKeyStore.db", rows);
  }
  void book(int status) {
    Json contents = {{"status", status},
                     {"contacts", {{{"phones", {"+15550009999"}}, {"emails", Json::array()}, {"thumbnail", "ada.jpg"}}}}};
    ostrel::testing::write_file(home.path() / "book" / "book.json", contents.dump());
    ostrel_contacts_use_book((home.path() / "book" / "book.json").c_str());
  }
  void link_instagram(const std::string& id) {
    roads->saved[id] = std::string(kCdn) + "?sig=" + id;
    ASSERT_TRUE(c.store({{"command", "contacts_begin"}, {"as_of", "a"}, {"started_at", 1}}));
    Json items = {{{"id", kAda}, {"name", "Ada"}}};
    ASSERT_TRUE(c.store({{"command", "contacts_apply"}, {"as_of", "a"}, {"cursor", nullptr}, {"next_cursor", nullptr},
                         {"items", items}, {"fetched_at", 5}}));
    ASSERT_TRUE(c.store({{"command", "instagram_contact_link"}, {"instagram_id", id}, {"operation", "save"},
                         {"person_id", kAda}}));
  }
  std::expected<Json, std::string> refresh(bool force = false) {
    return c.t.run(source_avatars_refresh(c.t.app, kOwner, force));
  }
  Json sources(bool force = false) {
    auto got = refresh(force);
    EXPECT_TRUE(got) << got.error();
    return got ? (*got)["sources"] : Json();
  }
  Json fingerprints(const std::string& source) {
    auto got = c.store({{"command", "source_avatars"}, {"operation", "fingerprints"},
                        {"args", {{"source", source}}}, {"now", clock.load()}});
    EXPECT_TRUE(got) << got.error();
    return got ? (*got)["fingerprints"] : Json();
  }
  static Json saved(int handles, int updated) {
    return Json{{"status", "saved"}, {"handles", handles}, {"updated", updated}};
  }

  ContactsApp c;
  ostrel::testing::TempFolder home{"avatar-home"};
  std::shared_ptr<testing::ScriptedRoads> roads = std::make_shared<testing::ScriptedRoads>();
  std::atomic<std::int64_t> clock{1'800'000'000};
};

TEST_F(AvatarRefresh, EachSourceAnswersAndOnlyChangedPhotosAreStored) {
  link_instagram("4242");
  Json first = sources();
  EXPECT_EQ(first["imessage"], saved(3, 3));
  EXPECT_EQ(first["whatsapp"], Json({{"status", "unavailable"}}));  // no WhatsApp on this computer
  EXPECT_EQ(first["contacts"], saved(1, 1));
  EXPECT_EQ(first["instagram"], saved(1, 1));
  EXPECT_EQ(fingerprints("imessage").size(), 3u);
  EXPECT_EQ(fingerprints("contacts").begin().key(), "phone:+15550009999");
  Json instagram = fingerprints("instagram");
  ASSERT_TRUE(instagram.contains("instagram:4242"));
  EXPECT_EQ(instagram["instagram:4242"], instagram_origin(std::string(kCdn) + "?sig=other"));  // the path decides

  // Within ten minutes the sources that saved rest; the others are tried.
  clock += 599;
  Json second = sources();
  for (const char* s : {"imessage", "contacts", "instagram"}) EXPECT_EQ(second[s], Json({{"status", "recent"}})) << s;
  EXPECT_EQ(second["whatsapp"], Json({{"status", "unavailable"}}));

  // At 600 s they refresh again; nothing changed, so nothing is converted.
  clock += 1;
  roads->fetches = 0;
  Json third = sources();
  EXPECT_EQ(third["imessage"], saved(3, 0));
  EXPECT_EQ(third["contacts"], saved(1, 0));
  EXPECT_EQ(third["instagram"], saved(1, 0));
  EXPECT_EQ(roads->fetches, 0);

  // Forced, every source refreshes at once.
  Json forced = sources(true);
  EXPECT_EQ(forced["imessage"], saved(3, 0));
  EXPECT_EQ(forced["contacts"], saved(1, 0));
}

TEST_F(AvatarRefresh, AccessPermissionAndTheAccountDecideWhatIsRead) {
  c.t.app.state<message_actions::MessageState>().access["messages"] = "off";
  book(2);  // Contacts denied
  roads->present = false;
  Json got = sources();
  EXPECT_EQ(got["imessage"], Json({{"status", "off"}}));
  EXPECT_EQ(got["contacts"], Json({{"status", "needs_permission"}}));
  EXPECT_EQ(got["instagram"], Json({{"status", "off"}}));
  EXPECT_EQ(fingerprints("imessage").size(), 0u);

  // Another refresh running: busy, and nothing read.
  auto& permit = c.t.app.state<SourceAvatarState>().refresh_permit;
  ASSERT_TRUE(permit.try_lock());
  EXPECT_EQ(*refresh(), Json({{"owner", kOwner}, {"busy", true}}));
  { app::AsyncLock::Guard held(&permit); }

  // The account changes while a picture is fetched: nothing of it is stored.
  link_instagram("4242");
  roads->present = true;
  roads->while_fetching = [this] { c.t.account().generation.fetch_add(1); };
  auto changed = refresh(true);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "Ostrel account changed");
  roads->while_fetching = nullptr;
  EXPECT_EQ(fingerprints("instagram").size(), 0u);
}

TEST_F(AvatarRefresh, AThousandNewPhotosAreTakenFourHundredAtATime) {
  nicknames(1000, 0);
  std::vector<int> updated;
  for (int round = 0; round < 4; ++round) {
    Json got = sources(true);
    EXPECT_EQ(got["imessage"]["handles"], 1000);
    updated.push_back(got["imessage"]["updated"]);
  }
  EXPECT_EQ(updated, std::vector<int>({400, 400, 200, 0}));
  EXPECT_EQ(fingerprints("imessage").size(), 1000u);
}

TEST_F(AvatarRefresh, AnInstagramLinkRefreshesInstagramInTheBackground) {
  link_instagram("4242");
  auto& state = c.t.app.state<SourceAvatarState>();
  ASSERT_TRUE(state.refresh_permit.try_lock());
  after_instagram_link(c.t.app, kOwner);  // a refresh runs: nothing happens
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(roads->fetches, 0);
  { app::AsyncLock::Guard held(&state.refresh_permit); }

  after_instagram_link(c.t.app, kOwner);
  for (int i = 0; i < 1000 && fingerprints("instagram").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(fingerprints("instagram").size(), 1u);
  for (int i = 0; i < 1000 && !state.refresh_permit.try_lock(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  { app::AsyncLock::Guard held(&state.refresh_permit); }
  EXPECT_EQ(sources()["instagram"], Json({{"status", "recent"}}));
}

TEST(InstagramOrigin, AReSignedAddressKeepsItsOrigin) {
  std::string a = instagram_origin("https://scontent.cdninstagram.com/v/p.jpg?sig=1");
  EXPECT_EQ(a, instagram_origin("https://scontent.cdninstagram.com/v/p.jpg?sig=2#x"));
  EXPECT_TRUE(a.starts_with("p-"));
  EXPECT_EQ(a.size(), 34u);
  EXPECT_NE(a, instagram_origin("https://scontent.cdninstagram.com/v/q.jpg?sig=1"));
  std::string other = instagram_origin("https://example.com/v/p.jpg");
  EXPECT_EQ(other, "u-" + crypto::sha256_hex("https://example.com/v/p.jpg").substr(0, 32));
}

}  // namespace
}  // namespace ostrel::source_avatars
