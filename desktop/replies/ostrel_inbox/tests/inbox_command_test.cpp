// The inbox command against the fake account service: the cleaned feed
// stamped with the owner and the time, the session or service that does not
// offer the inbox, and the service's failures passed on.
#include "desktop/replies/ostrel_inbox/inbox_command.h"

#include <gtest/gtest.h>

#include "desktop/account/owner_guard.h"
#include "desktop/account/slots.h"
#include "desktop/account/tests/account_fixture.h"
#include "testing/fake_account_service.h"

namespace ostrel::ostrel_inbox {
namespace {

using json::Json;
using Service = ostrel::testing::FakeAccountService;

constexpr char kOwner[] = "owner-1";
constexpr char kRoute[] = "/api/v1/desktop/inbox";

struct InboxApp {
  Service service;
  ostrel_account::testing::AccountApp t{service.issuer()};

  explicit InboxApp(std::vector<std::string> scopes = {"desktop.session"}) {
    t.store("ostrel-user", ostrel_account::testing::session_for(kOwner, service.issuer() + "/api/v1", std::move(scopes),
                                                                 ostrel_account::now() + 3600));
  }
  std::expected<Json, std::string> read(std::string owner = kOwner) {
    return t.run(ostrel_inbox_feed(t.app, std::move(owner), [] { return std::uint64_t{1'765'000'000}; }));
  }
};

TEST(InboxCommand, CleansTheFeedAndStampsOwnerAndTime) {
  InboxApp c;
  Json notifications = Json::array();
  for (int i = 0; i < 40; ++i) {
    Json item = {{"title", "Note " + std::to_string(i)}, {"actionUrl", "javascript:alert(1)"}};
    if (i >= 5) item["id"] = "n" + std::to_string(i);
    notifications.push_back(item);
  }
  c.service.serve_inbox(kOwner, {{"notifications", notifications}, {"unreadCount", 250000}, {"token", "x"}});

  auto got = c.read();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["owner"], kOwner);
  EXPECT_EQ((*got)["status"], "ok");
  EXPECT_EQ((*got)["fetchedAt"], 1'765'000'000);
  EXPECT_EQ((*got)["unreadCount"], 100000);
  ASSERT_EQ((*got)["notifications"].size(), 30u);
  EXPECT_EQ((*got)["notifications"][0]["id"], "n5");
  EXPECT_EQ((*got)["notifications"][29]["id"], "n34");
  EXPECT_EQ((*got)["notifications"][0]["actionUrl"], nullptr);
  EXPECT_FALSE(got->contains("token"));

  auto asked = c.service.requests_to("GET", kRoute);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].header("authorization"), "Bearer access-1");
}

TEST(InboxCommand, AnswersAndFailuresOfTheService) {
  struct Case {
    const char* name;
    Service::Response response;
    std::string outcome;  // the failure text, or the answer's dump
  };
  const std::string unavailable = json::dump({{"owner", kOwner}, {"status", "unavailable"}});
  const Case kCases[] = {
      {"not offered 404", {.status = 404}, unavailable},
      {"not offered 401", Service::json(401, {{"error", "x"}}), unavailable},
      {"not offered 503", {.status = 503}, unavailable},
      {"server error", {.status = 500}, "Ostrel could not sync your Ostrel inbox (HTTP 500)"},
      {"not JSON", {.status = 200, .body = "<html>"}, "Invalid your Ostrel inbox response"},
      {"another owner", Service::json(200, {{"owner", "owner-2"}}), ostrel_account::kAccountChangedText},
  };
  for (const auto& c : kCases) {
    InboxApp app;
    app.service.answer("GET", kRoute, c.response);
    auto got = app.read();
    EXPECT_EQ(got ? json::dump(*got) : got.error(), c.outcome) << c.name;
  }
}

TEST(InboxCommand, SessionWithoutTheDesktopScopeAsksNothing) {
  InboxApp without{{"openid"}};
  auto got = without.read();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, Json({{"owner", kOwner}, {"status", "unavailable"}}));
  EXPECT_TRUE(without.service.requests_to("GET", kRoute).empty());
  InboxApp c;
  EXPECT_EQ(c.read("owner-2").error(), ostrel_account::kAccountChangedText);
}

}  // namespace
}  // namespace ostrel::ostrel_inbox
