// The interface's reads of the mirror and of one contact, against the real
// worker and the account service's people: the list with both kinds of
// pictures, a contact live or from its saved copy, matches, a refresh that
// waits for a sync, and opening a contact in the web app.
#include "desktop/people/ostrel_contacts/contact_reads.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "desktop/app/link_opener.h"
#include "testing/contacts_fixture.h"

namespace ostrel::ostrel_contacts {
namespace {

using json::Json;
using testing::ContactsApp;
using testing::kOwner;

constexpr char kAda[] = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr char kStore[] = "Local storage operation failed; saved data was preserved";

std::string error_of(const Result& r) { return r ? "(no error)" : r.error(); }

// Saved Instagram avatars by id, and a photo for every row that has none.
struct FakeAvatars : ContactAvatars {
  Json saved;
  bool failing = false;
  std::vector<std::vector<std::string>> asked;
  boost::asio::awaitable<std::expected<Json, std::string>> cached_avatars(app::AppHandle, std::string,
                                                                         std::vector<std::string> ids) override {
    asked.push_back(ids);
    if (failing) co_return std::unexpected(std::string("Saved Instagram avatars unavailable"));
    co_return saved;
  }
  boost::asio::awaitable<void> attach_to_rows(app::AppHandle, std::uint64_t, std::string, Json& page) override {
    for (Json& row : page["rows"]) {
      const Json photo = row.value("profile_image_url", Json());
      const bool own = photo.is_string() && photo.get<std::string>().find_first_not_of(' ') != std::string::npos;
      if (!row.contains("instagram_avatar_url") && !own) {
        row["source_avatar_url"] = "data:image/jpeg;base64,AAAA";
      }
    }
    co_return;
  }
};

class ContactReads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(c.store({{"command", "contacts_begin"}, {"as_of", "a"}, {"started_at", 1}}));
    Json items = {
        {{"id", "p-1"}, {"name", "Anna"}, {"profile_image_url", "  "}},
        {{"id", "p-2"}, {"name", "Joanna"}, {"profile_image_url", "https://p/2"}},
        {{"id", "p-3"}, {"name", "Bo"}, {"communication_handles", {"phone:+15551234567"}}},
    };
    ASSERT_TRUE(c.store({{"command", "contacts_apply"}, {"as_of", "a"}, {"cursor", nullptr}, {"next_cursor", nullptr},
                         {"items", items}, {"fetched_at", 5}}));
    ASSERT_TRUE(c.store({{"command", "instagram_contact_link"}, {"instagram_id", "123"}, {"operation", "save"},
                         {"person_id", "p-1"}}));
  }
  Result list(ListQuery q) { return c.t.run(read_desktop_contacts(c.t.app, kOwner, std::move(q))); }
  Result detail(std::string id, std::optional<bool> cached) {
    return c.t.run(read_desktop_contact(c.t.app, kOwner, std::move(id), cached));
  }
  ContactsApp c;
};

TEST_F(ContactReads, TheListAttachesInstagramAvatarsFirstThenSourcePhotos) {
  auto plain = list({"anna", 0, std::nullopt, std::nullopt, false});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ((*plain)["matched"], 2);
  EXPECT_EQ((*plain)["rows"][0], Json({{"id", "p-1"}, {"name", "Anna"}, {"profile_image_url", "  "}}));

  auto avatars = std::make_shared<FakeAvatars>();
  avatars->saved = {{"123", "https://cdn.example/123.jpg"}};
  c.t.app.state<ContactsState>().avatars = avatars;
  auto page = list({"", 0, std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(page) << page.error();
  const Json& rows = (*page)["rows"];  // Anna, Bo, Joanna
  EXPECT_EQ(rows[0]["instagram_avatar_url"], "https://cdn.example/123.jpg");
  EXPECT_FALSE(rows[0].contains("source_avatar_url"));
  EXPECT_EQ(rows[1]["source_avatar_url"], "data:image/jpeg;base64,AAAA");
  EXPECT_FALSE(rows[2].contains("source_avatar_url"));  // a photo of its own
  EXPECT_EQ(avatars->asked, (std::vector<std::vector<std::string>>{{"123"}}));

  // A failing Instagram cache still gives the page, with source photos.
  avatars->failing = true;
  auto failed = list({"", 0, std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["rows"][0]["source_avatar_url"], "data:image/jpeg;base64,AAAA");

  EXPECT_EQ(error_of(list({std::string(201, 'a'), 0, std::nullopt, std::nullopt, false})), kStore);
  EXPECT_EQ(error_of(list({"", 0, std::nullopt, std::string("@anna"), false})), kStore);
}

TEST_F(ContactReads, ADetailComesLiveOrFromTheSavedCopyOnlyWhenAllowed) {
  const Json person = {{"id", kAda}, {"name", "Ada"}};
  c.people.set_detail(kAda, {{"owner_id", kOwner}, {"person", person}, {"photos", {"x"}}});
  auto live = detail(kAda, std::nullopt);
  ASSERT_TRUE(live) << live.error();
  EXPECT_EQ((*live)["data"]["photos"], Json::array({"x"}));
  EXPECT_TRUE((*live).contains("fetchedAt"));

  struct Case {
    const char* name;
    unsigned status;
    std::optional<bool> allow;
    std::string id;
    std::string error;  // empty: the cached answer
  };
  const std::string unavailable = "Ostrel is temporarily unavailable";
  const Case cases[] = {
      {"not allowed", 503, std::nullopt, kAda, unavailable},
      {"allowed", 503, true, kAda, ""},
      {"allowed false", 503, false, kAda, unavailable},
      {"a missing contact", 404, true, kAda, "Ostrel read failed (HTTP 404). Your saved data is preserved."},
      {"no saved copy", 503, true, "11111111-2222-3333-4444-555555555555", unavailable},
      {"not a UUID", 503, true, "abc", "Choose a contact"},
  };
  for (const auto& k : cases) {
    c.people.set_detail(kAda, {{"error", "down"}}, k.status);
    c.people.set_detail("11111111-2222-3333-4444-555555555555", {{"error", "down"}}, k.status);
    auto read = detail(k.id, k.allow);
    if (!k.error.empty()) {
      EXPECT_EQ(error_of(read), k.error) << k.name;
      continue;
    }
    ASSERT_TRUE(read) << k.name << ": " << read.error();
    EXPECT_EQ((*read)["data"], Json({{"owner_id", kOwner}, {"person", person}, {"photos", Json::array()},
                                     {"photos_error", true}, {"photos_limit", 100}}))
        << k.name;
    EXPECT_TRUE((*read)["cached"]["fetchedAt"].is_number_integer()) << k.name;
    EXPECT_FALSE((*read).contains("fetchedAt")) << k.name;
  }

  // Answers for another owner or another spelling of the id are refused.
  c.people.set_detail(kAda, {{"owner_id", "owner-2"}, {"person", person}});
  EXPECT_EQ(error_of(detail(kAda, std::nullopt)), kContactMismatchText);
  c.people.set_detail(kAda, {{"owner_id", kOwner}, {"person", person}});
  EXPECT_EQ(error_of(detail(std::string("{") + kAda + "}", std::nullopt)), kContactMismatchText);
}

TEST_F(ContactReads, MatchesArePassedOnAndARefreshWaitsForTheSync) {
  auto found = c.t.run(read_desktop_contact_matches(c.t.app, kOwner, "communication", {"phone:+15551234567"},
                                                    {"123", "999"}));
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ((*found)["matches"]["phone:+15551234567"][0]["id"], "p-3");
  EXPECT_EQ((*found)["links"]["items"].size(), 1u);
  EXPECT_EQ(error_of(c.t.run(read_desktop_contact_matches(c.t.app, kOwner, "Instagram", {"x"}, Json::array()))),
            kStore);

  c.people.set_detail(kAda, {{"owner_id", kOwner}, {"person", {{"id", kAda}, {"name", "Ada Fresh"}}}});
  auto& state = c.t.app.state<ContactsState>();
  ASSERT_TRUE(state.lock.try_lock());
  auto refreshing = boost::asio::co_spawn(c.t.core->runtime.executor(),
                                          refresh_desktop_contact(c.t.app, kOwner, kAda), boost::asio::use_future);
  EXPECT_EQ(refreshing.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  { app::AsyncLock::Guard release(&state.lock); }
  ASSERT_EQ(refreshing.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto refreshed = refreshing.get();
  ASSERT_TRUE(refreshed) << refreshed.error();
  EXPECT_EQ(*refreshed, Json({{"owner", kOwner}, {"personId", kAda}}));
  EXPECT_EQ(list({"fresh", 0, std::nullopt, std::nullopt, false}).value()["matched"], 1);
}

struct RecordingOpener : app::LinkOpener {
  std::vector<std::string> opened;
  std::expected<void, std::string> open(std::string_view url) override {
    opened.emplace_back(url);
    return {};
  }
};

TEST(OpenContact, TheWebAppOpensOnTheCanonicalId) {
  ostrel::testing::FakeShell shell;
  app::AppOptions options;
  options.account_service = "https://ostrel.example";
  auto opener = std::make_shared<RecordingOpener>();
  options.link_opener = opener;
  auto core = std::make_shared<app::AppCore>(shell, std::move(options));
  app::AppHandle handle(core);
  ASSERT_TRUE(open_ostrel_contact(handle, "67E5504410B1426F9247BB680E5FE0C8"));
  EXPECT_EQ(opener->opened, (std::vector<std::string>{"https://ostrel.example/contacts?p=67e55044-10b1-426f-9247-bb680e5fe0c8"}));
  EXPECT_EQ(open_ostrel_contact(handle, "abc").error(), kChooseContactText);
  EXPECT_EQ(opener->opened.size(), 1u);
  core->shut_down();
}

}  // namespace
}  // namespace ostrel::ostrel_contacts
