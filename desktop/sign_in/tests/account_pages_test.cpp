// Pages of the account web app, the connections summary and the desktop data reads.
#include "desktop/sign_in/account_pages.h"

#include <gtest/gtest.h>

#include "desktop/sign_in/tests/sign_in_fixture.h"

namespace {

using namespace ostrel;
using namespace ostrel::ostrel_account;
using namespace ostrel::sign_in_testing;
using json::Json;

constexpr char kOrigin[] = "https://accounts.example";

TEST(AccountPages, PageAddresses) {
  struct Case {
    std::string page;
    std::optional<std::string> integration;
    std::expected<std::string, std::string> address;
  };
  auto err = [](const char* t) { return std::unexpected(std::string(t)); };
  const Case cases[] = {
      {"today", std::nullopt, "https://accounts.example/home?desktop=web"},
      {"inbox", std::nullopt, "https://accounts.example/inbox?desktop=web"},
      {"integrations", std::string("google-calendar_2"),
       "https://accounts.example/integrations?open=google-calendar_2&desktop=web"},
      {"integrations", std::string(""), "https://accounts.example/integrations?open=&desktop=web"},
      {"integrations", std::string(80, 'a'), "https://accounts.example/integrations?open=" + std::string(80, 'a') +
                                                 "&desktop=web"},
      {"integrations", std::string(81, 'a'), err(kInvalidIntegrationText)},
      {"integrations", std::string("two words"), err(kInvalidIntegrationText)},
      {"calendar", std::string("x"), err(kInvalidIntegrationText)},
      {"Today", std::nullopt, err(kUnknownDestinationText)},
      {"settings", std::nullopt, err(kUnknownDestinationText)},
  };
  for (const auto& c : cases) EXPECT_EQ(page_address(kOrigin, c.page, c.integration), c.address) << c.page;
  EXPECT_EQ(error_of(page_address("not an origin", "today", std::nullopt)), kInvalidDestinationText);

  EXPECT_EQ(settings_address(kOrigin, "life-graph").value(),
            "https://accounts.example/home?settings=1&settingsTab=life-graph");
  EXPECT_EQ(error_of(settings_address(kOrigin, "Profile")), kUnknownSectionText);
}

TEST(AccountPages, ConnectionsSummary) {
  struct Case {
    std::string name;
    Json data;
    std::expected<Json, std::string> summary;
  };
  auto err = [](const char* t) { return std::unexpected(std::string(t)); };
  const Case cases[] = {
      {"latest sync per provider, in either order",
       {{"connections",
         {{{"provider", "google"}, {"lastSync", "2026-04-02T10:00:00Z"}},
          {{"provider", "google"}, {"lastSync", "2026-03-30T10:00:00Z"}},
          {{"provider", "linear"}, {"lastSync", 5}},
          {{"provider", 7}},
          {{"lastSync", "2026-05-01T00:00:00Z"}}}}},
       Json{{"google", {{"connected", true}, {"lastSync", "2026-04-02T10:00:00Z"}}},
            {"linear", {{"connected", true}, {"lastSync", nullptr}}}}},
      {"a longer text that begins with a shorter one is the greater",
       {{"connections", {{{"provider", "a"}, {"lastSync", "2026"}}, {{"provider", "a"}, {"lastSync", "2026-01"}}}}},
       Json{{"a", {{"connected", true}, {"lastSync", "2026-01"}}}}},
      {"no connections", {{"connections", Json::array()}}, Json::object()},
      {"partial", {{"partial", true}, {"connections", Json::array()}}, err(kPartialConnectionsText)},
      {"partial as a text", {{"partial", "true"}, {"connections", Json::array()}}, Json::object()},
      {"no list", Json::object(), err(kConnectionsUnavailableText)},
      {"list as an object", {{"connections", Json::object()}}, err(kConnectionsUnavailableText)},
  };
  for (const auto& c : cases) EXPECT_EQ(integrations_summary(c.data), c.summary) << c.name;
}

TEST(AccountPages, ContactDetailsAreReadByTheirCanonicalId) {
  SignInApp t;
  ASSERT_TRUE(t.connect(t.main_sign_in()));
  t.service.answer("GET", "/api/v1/desktop/contacts/67e55044-10b1-426f-9247-bb680e5fe0c8",
                   ostrel::testing::FakeAccountService::json(200, {{"owner_id", kAda}, {"person", {{"id", "x"}}}}));
  for (std::string id : {"67E55044-10B1-426F-9247-BB680E5FE0C8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
                         "67e5504410b1426f9247bb680e5fe0c8"}) {
    auto read = t.run(read_contact_detail(t.app, id));
    ASSERT_TRUE(read) << id << " " << read.error();
    EXPECT_EQ((*read)["data"]["owner_id"], kAda);
  }
  std::size_t before = t.service.requests().size();
  std::string bad = "42";
  EXPECT_EQ(error_of(t.run(read_contact_detail(t.app, bad))), kChooseContactText);
  EXPECT_EQ(t.service.requests().size(), before);

  t.service.answer("GET", "/api/v1/desktop/events", ostrel::testing::FakeAccountService::json(200, {{"items", Json::array()}}));
  std::string from = "2026-01-01", to = "2026-01-31";
  std::optional<std::string> cursor = "c2", as_of;
  ASSERT_TRUE(t.run(read_calendar_page(t.app, from, to, cursor, as_of)));
  EXPECT_EQ(t.service.requests_to("GET", "/api/v1/desktop/events").back().query, "from=2026-01-01&to=2026-01-31&cursor=c2");
}

TEST(AccountPages, DesktopSessionScopeIsExact) {
  EXPECT_TRUE(desktop_session_scope({"openid", "desktop.session"}));
  EXPECT_FALSE(desktop_session_scope({"Desktop.session"}));
  EXPECT_FALSE(desktop_session_scope({"desktop.sessions"}));
  EXPECT_FALSE(desktop_session_scope({}));
}

}  // namespace
