// The person avatars, the key lookup and the photo choice against the real
// worker: which keys a contact's photos are looked up under, which stored
// photos reach the page, the Instagram cache's address, and every answer of
// the choice, with the photo write and the Instagram cache faked.
#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/bytes.h"
#include "core/crypto.h"
#include "desktop/account/source_access.h"
#include "desktop/sources/source_avatars/avatar_state.h"
#include "testing/contacts_fixture.h"
#include "desktop/sources/source_avatars/avatar_use.h"
#include "desktop/sources/source_avatars/person_avatars.h"
#include "testing/fixture_files.h"

namespace ostrel::source_avatars {
namespace {

using json::Json;
using ostrel_contacts::testing::ContactsApp;
using ostrel_contacts::testing::kOwner;

constexpr char kAda[] = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr char kBo[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char kCdn[] = "https://scontent.cdninstagram.com/v/ada.jpg";

std::string picture(const std::string& tag) { return std::string("\xFF\xD8\xFF", 3) + tag; }
std::string hex(std::string_view bytes) { return to_hex(ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())); }
std::string digest(const std::string& bytes) { return crypto::sha256_hex(bytes); }
std::string error_of(const AvatarResult& r) { return r ? "(no error)" : r.error(); }

// A 325-byte address: longer than the matcher takes, still a valid handle.
std::string long_email() { return "email:" + std::string(307, 'a') + "@example.com"; }

struct FakeRoads : AvatarRoads {
  bool present = true;
  Json saved = Json::object();
  std::optional<std::string> fetched;
  std::function<void()> while_fetching;
  int cache_reads = 0;
  std::vector<std::pair<std::string, std::string>> written;  // person, bytes

  bool instagram_present(const app::AppHandle&, const std::string&) override { return present; }
  boost::asio::awaitable<AvatarResult> cached_avatars(app::AppHandle, std::string, std::vector<std::string>) override {
    ++cache_reads;
    co_return saved;
  }
  boost::asio::awaitable<std::optional<std::string>> fetch_instagram(app::AppHandle, std::string, std::string) override {
    if (while_fetching) while_fetching();
    co_return fetched;
  }
  boost::asio::awaitable<std::expected<void, std::string>> set_person_photo(app::AppHandle, std::string, std::string person,
                                                                           std::string, std::string bytes) override {
    written.emplace_back(person, bytes);
    co_return std::expected<void, std::string>();
  }
};

class PersonAvatars : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(c.store({{"command", "contacts_begin"}, {"as_of", "a"}, {"started_at", 1}}));
    Json items = {  // in ascending id order, as the account pages them
        {{"id", kBo}, {"name", "Bo"}, {"communication_handles", {"phone:+15550009", "signal:bo"}}},
        {{"id", kAda},
         {"name", "Ada"},
         {"instagram_usernames", {"ada.l"}},
         {"communication_handles",
          {"phone:+15550001", "email:ada@example.com", long_email(), "phone:+15550009", "whatsapp-lid:77"}}},
    };
    auto applied = c.store({{"command", "contacts_apply"}, {"as_of", "a"}, {"cursor", nullptr}, {"next_cursor", nullptr},
                            {"items", items}, {"fetched_at", 5}});
    ASSERT_TRUE(applied) << applied.error();
    // The same e-mail key again through a peer link, and one more phone.
    for (const char* key : {"email:ada@example.com", "phone:+15550002"}) {
      auto linked = c.store({{"command", "peer_contact_link"}, {"link_key", key}, {"operation", "save"},
                             {"source", "whatsapp"}, {"peer", "+15550002"}, {"person_id", kAda}});
      ASSERT_TRUE(linked) << linked.error();
    }
    put("imessage", "phone:+15550001", imessage_photo);
    put("whatsapp", "email:ada@example.com", whatsapp_photo);
    put("contacts", "phone:+15550009", shared_photo);
    auto& access = c.t.app.state<source_access::SourceAccess>();
    for (const char* name : {"messages", "whatsapp", "contacts"}) access.set_mode(name, "read_only");
    c.t.app.state<SourceAvatarState>().roads = roads;
  }

  void put(const std::string& source, const std::string& key, const std::string& jpeg) {
    Json items = {{{"handleKey", key}, {"origin", "o1"}, {"jpeg", hex(jpeg)}, {"observedAt", 100}}};
    auto stored = c.store({{"command", "source_avatars"}, {"operation", "put"},
                           {"args", {{"source", source}, {"items", items}}}, {"now", 200}});
    ASSERT_TRUE(stored) << stored.error();
  }
  void link_instagram(const std::string& id) {
    ASSERT_TRUE(c.store({{"command", "instagram_contact_link"}, {"instagram_id", id}, {"operation", "save"},
                         {"person_id", kAda}}));
  }
  AvatarResult for_person(std::string id = kAda) { return c.t.run(source_avatars_for_person(c.t.app, kOwner, id)); }
  AvatarResult lookup(Json keys) { return c.t.run(source_avatars_lookup(c.t.app, kOwner, std::move(keys))); }
  AvatarResult use(PhotoChoice choice) { return c.t.run(source_avatar_use(c.t.app, kOwner, std::move(choice))); }
  std::vector<std::string> keys(std::string id = kAda) {
    auto got = c.t.run(person_keys(c.t.app, kOwner, id, ostrel_account::account_generation(c.t.app)));
    EXPECT_TRUE(got) << got.error();
    return got ? got->keys : std::vector<std::string>();
  }

  ContactsApp c;
  std::shared_ptr<FakeRoads> roads = std::make_shared<FakeRoads>();
  std::string imessage_photo = picture("imessage"), whatsapp_photo = picture("whatsapp"), shared_photo = picture("x");
};

TEST_F(PersonAvatars, KeysAreTheContactsOwnInByteOrderWithoutOverlongAddressesThenInstagram) {
  link_instagram("900");
  // The 325-byte address would make the matcher refuse the whole request;
  // the shared phone and the lid and signal keys are left out too.
  EXPECT_EQ(keys(), (std::vector<std::string>{"email:ada@example.com", "phone:+15550001", "phone:+15550002",
                                              "instagram:900"}));
  EXPECT_EQ(keys(kBo), std::vector<std::string>{});
}

TEST_F(PersonAvatars, AtMostFortyKeysAreMatchedEmailsFirst) {
  Json handles = Json::array();
  for (int i = 0; i < 30; ++i) handles.push_back("phone:+1555100" + std::to_string(10 + i));
  for (int i = 0; i < 15; ++i) handles.push_back("email:p" + std::to_string(10 + i) + "@example.com");
  ASSERT_TRUE(c.store({{"command", "contacts_begin"}, {"as_of", "b"}, {"started_at", 2}}));
  ASSERT_TRUE(c.store({{"command", "contacts_apply"}, {"as_of", "b"}, {"cursor", nullptr}, {"next_cursor", nullptr},
                       {"items", {{{"id", kBo}, {"name", "Bo"}, {"communication_handles", handles}}}},
                       {"fetched_at", 6}}));
  auto got = keys(kBo);
  ASSERT_EQ(got.size(), 40u);
  EXPECT_EQ(got.front(), "email:p10@example.com");
  EXPECT_EQ(got[14], "email:p24@example.com");
  EXPECT_EQ(got[15], "phone:+155510010");
  EXPECT_EQ(got.back(), "phone:+155510034");
}

TEST_F(PersonAvatars, PhotosComeByKeyThenSourceWithHandlesAndTheAdmittedInstagramAddressLast) {
  link_instagram("900");
  roads->saved = {{"900", kCdn}};
  auto got = for_person();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["owner"], kOwner);
  EXPECT_EQ((*got)["personId"], kAda);
  const Json& photos = (*got)["photos"];
  ASSERT_EQ(photos.size(), 3u) << photos.dump();
  EXPECT_EQ(photos[0], Json({{"source", "whatsapp"},
                             {"sha256", digest(whatsapp_photo)},
                             {"observedAt", 100},
                             {"image", "data:image/jpeg;base64," + base64::encode(whatsapp_photo)},
                             {"handle", "ada@example.com"}}));
  EXPECT_EQ(photos[1]["source"], "imessage");
  EXPECT_EQ(photos[1]["handle"], "+15550001");
  EXPECT_EQ(photos[2], Json({{"source", "instagram"}, {"url", kCdn}, {"handle", "@ada.l"}, {"observedAt", nullptr}}));
}

TEST_F(PersonAvatars, TheInstagramCacheAddressIsLeftOutUnlessAdmittedOrReadable) {
  link_instagram("900");
  struct Case {
    const char* name;
    bool present;
    Json saved;
  } cases[] = {
      {"another host", true, {{"900", "https://evil.example/cdninstagram.com/a.jpg"}}},
      {"plain http", true, {{"900", "http://scontent.cdninstagram.com/a.jpg"}}},
      {"with a user", true, {{"900", "https://me@scontent.cdninstagram.com/a.jpg"}}},
      {"with a port", true, {{"900", "https://scontent.cdninstagram.com:8443/a.jpg"}}},
      {"not text", true, {{"900", 5}}},
      {"no Instagram session", false, {{"900", kCdn}}},
  };
  for (const auto& k : cases) {
    roads->present = k.present;
    roads->saved = k.saved;
    auto got = for_person();
    ASSERT_TRUE(got) << k.name << ": " << got.error();
    EXPECT_EQ((*got)["photos"].size(), 2u) << k.name;
  }
}

TEST_F(PersonAvatars, OnlyContactsWithAUuidAndTheSignedInOwnerAreServed) {
  EXPECT_EQ(error_of(for_person("ada")), kChooseContactText);
  EXPECT_EQ(error_of(c.t.run(source_avatars_for_person(c.t.app, "someone-else", "ada"))),
            ostrel_account::kAccountChangedText);
  auto bo = for_person(kBo);
  ASSERT_TRUE(bo) << bo.error();
  EXPECT_EQ((*bo)["photos"], Json::array());
  EXPECT_EQ(roads->cache_reads, 0);  // Bo has no Instagram link
}

TEST_F(PersonAvatars, LookupKeepsCommunicationKeysOfReadableSourcesOnly) {
  auto got = lookup({"signal:bo", "phone:+15550001", "instagram:900", "email:ada@example.com", "phone:+15550404"});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["photos"].size(), 2u);
  EXPECT_EQ((*got)["photos"]["phone:+15550001"][0]["source"], "imessage");
  EXPECT_FALSE((*got)["photos"]["phone:+15550001"][0].contains("handle"));

  c.t.app.state<source_access::SourceAccess>().set_mode("whatsapp", "off");
  auto fewer = lookup({"email:ada@example.com", "phone:+15550001"});
  ASSERT_TRUE(fewer) << fewer.error();
  EXPECT_EQ((*fewer)["photos"].size(), 1u);

  auto none = lookup({"signal:bo"});
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, Json({{"owner", kOwner}, {"photos", Json::object()}}));
}

TEST(DataUrl, OnlyWellFormedJpegTextBecomesAnAddress) {
  struct Case {
    std::string hex;
    bool url;
  } cases[] = {
      {"ffd8ff00", true},
      {"FFD8FFE0", true},
      {"ffd8f", false},                              // odd length
      {"ffd8fg00", false},                           // not a digit
      {"ffd8", false},                               // under three bytes
      {"89504e470d0a1a0a", false},                   // PNG
      {"524946460000000057454250", false},           // WebP
      {"ffd8ff\xc3\xa9", false},                     // not ASCII
  };
  for (const auto& k : cases) EXPECT_EQ(data_url(k.hex).has_value(), k.url) << k.hex;
  EXPECT_EQ(*data_url("ffd8ff"), "data:image/jpeg;base64,/9j/");
  EXPECT_EQ(unhex(""), std::string());
  EXPECT_EQ(unhex("0aFf"), std::string("\x0a\xff", 2));
}

TEST(DisplayHandle, NamesTheHandleOrTheFirstInstagramUsername) {
  Json links = {{"instagramUsernames", {"ada.l", "other"}}};
  EXPECT_EQ(display_handle("phone:+15550001", links), "+15550001");
  EXPECT_EQ(display_handle("email:a@b:c", links), "a@b:c");
  EXPECT_EQ(display_handle("nocolon", links), std::nullopt);
  EXPECT_EQ(display_handle("instagram:12345", links), "@ada.l");
  EXPECT_EQ(display_handle("instagram:1", Json::object()), std::nullopt);
}

class AvatarUse : public PersonAvatars {};

TEST_F(AvatarUse, EachRefusalHasItsTextAndWritesNothing) {
  link_instagram("900");
  roads->saved = {{"900", kCdn}};
  const std::string sha = digest(whatsapp_photo);
  struct Case {
    const char* name;
    PhotoChoice choice;
    std::string text;
  } cases[] = {
      {"not a uuid", {"ada", "nowhere", sha, {}}, kChooseContactText},
      {"unknown source", {kAda, "telegram", sha, {}}, kChoosePhotoText},
      {"63-byte fingerprint", {kAda, "whatsapp", sha.substr(1), {}}, kChoosePhotoText},
      {"65-byte fingerprint", {kAda, "whatsapp", sha + "0", {}}, kChoosePhotoText},
      {"pruned photo", {kAda, "whatsapp", std::string(64, '0'), {}}, kPhotoGoneText},
      {"photo of a shared key", {kAda, "contacts", digest(shared_photo), {}}, kPhotoMismatchText},
      {"Instagram without url", {kAda, "instagram", {}, {}}, kChoosePhotoText},
      {"Instagram address changed", {kAda, "instagram", {}, std::string(kCdn) + "x"}, kInstagramChangedText},
      {"Instagram picture gone", {kAda, "instagram", {}, kCdn}, kImageUnavailableText},
      {"Bo has no Instagram link", {kBo, "instagram", {}, kCdn}, kInstagramUnlinkedText},
  };
  for (const auto& k : cases) EXPECT_EQ(error_of(use(k.choice)), k.text) << k.name;

  roads->fetched = "not a picture";
  EXPECT_EQ(error_of(use({kAda, "instagram", {}, kCdn})), kPhotoUnreadableText);
  c.t.app.state<source_access::SourceAccess>().set_mode("whatsapp", "off");
  EXPECT_EQ(error_of(use({kAda, "whatsapp", sha, {}})), kTurnOnAccessText);
  EXPECT_TRUE(roads->written.empty());
}

TEST_F(AvatarUse, AStoredPhotoOfTheContactsOwnKeyIsSet) {
  auto got = use({kAda, "whatsapp", digest(whatsapp_photo), std::nullopt});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, Json({{"owner", kOwner}, {"personId", kAda}, {"saved", true}}));
  ASSERT_EQ(roads->written.size(), 1u);
  EXPECT_EQ(roads->written[0], std::make_pair(std::string(kAda), whatsapp_photo));
}

TEST_F(AvatarUse, TheInstagramPictureIsSetAsAnAvatarUnlessTheAccountChangedMeanwhile) {
  link_instagram("900");
  roads->saved = {{"900", kCdn}};
  auto png = ostrel::testing::tiny_png(40, 30);
  roads->fetched = std::string(png.begin(), png.end());
  auto got = use({kAda, "instagram", std::nullopt, kCdn});
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(roads->written.size(), 1u);
  EXPECT_EQ(roads->written[0].second.substr(0, 3), "\xFF\xD8\xFF");

  roads->while_fetching = [this] { c.t.account().generation.fetch_add(1); };
  EXPECT_EQ(error_of(use({kAda, "instagram", std::nullopt, kCdn})), ostrel_account::kAccountChangedText);
  EXPECT_EQ(roads->written.size(), 1u);
}

}  // namespace
}  // namespace ostrel::source_avatars
