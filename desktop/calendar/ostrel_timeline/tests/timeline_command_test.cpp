// The timeline command against a fake account service: the path it asks
// for, the owner stamped on the cleaned answer, the session not offered the
// timeline, and the service's failures.
#include "desktop/calendar/ostrel_timeline/timeline_command.h"

#include <gtest/gtest.h>

#include "desktop/account/owner_guard.h"
#include "desktop/account/slots.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/account/transports.h"
#include "desktop/replies/ostrel_inbox/timeline_fields.h"
#include "testing/fake_account_service.h"

namespace ostrel::ostrel_timeline {
namespace {

using json::Json;
using Service = ostrel::testing::FakeAccountService;

constexpr char kOwner[] = "owner-1";
constexpr char kRoute[] = "/api/v1/desktop/timeline";

struct TimelineApp {
  Service service;
  ostrel_account::testing::AccountApp t{service.issuer()};

  explicit TimelineApp(std::vector<std::string> scopes = {"desktop.session"}) {
    t.store("ostrel-user", ostrel_account::testing::session_for(kOwner, service.issuer() + "/api/v1", std::move(scopes),
                                                                 ostrel_account::now() + 3600));
  }
  std::expected<Json, std::string> read(std::optional<std::string> end = std::nullopt,
                                        std::optional<std::uint32_t> days = std::nullopt,
                                        std::string owner = kOwner) {
    return t.run(ostrel_timeline(t.app, std::move(owner), std::move(end), days));
  }
};

Json days_answer(std::size_t count, Json extra = Json::object()) {
  Json days = Json::array();
  for (std::size_t i = 1; i <= count; ++i) {
    days.push_back({{"date", "2025-03-" + std::string(i < 10 ? "0" : "") + std::to_string(i)}});
  }
  extra["owner"] = kOwner;
  extra["days"] = days;
  return extra;
}

TEST(TimelineCommand, AsksForThePathAndStampsTheOwner) {
  TimelineApp c;
  c.service.answer("GET", kRoute, Service::json(200, days_answer(20, {{"today", "2025-03-20"}, {"secret", "x"}})));

  auto plain = c.read();
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ((*plain)["owner"], kOwner);
  EXPECT_EQ((*plain)["status"], "ok");
  EXPECT_EQ((*plain)["today"], "2025-03-20");
  EXPECT_EQ((*plain)["days"].size(), 14u);
  EXPECT_FALSE(plain->contains("secret"));

  ASSERT_TRUE(c.read("2025-03-09", 7));
  ASSERT_TRUE(c.read(std::nullopt, 14));
  auto asked = c.service.requests_to("GET", kRoute);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].query, "");
  EXPECT_EQ(asked[1].query, "end=2025-03-09&days=7");
  EXPECT_EQ(asked[2].query, "days=14");
  EXPECT_EQ(asked[0].header("authorization"), "Bearer access-1");
}

TEST(TimelineCommand, BadArgumentsAskNothing) {
  TimelineApp c;
  c.service.answer("GET", kRoute, Service::json(200, days_answer(1)));
  EXPECT_EQ(c.read(std::nullopt, 15).error(), kInvalidLengthText);
  EXPECT_EQ(c.read(std::nullopt, 0).error(), kInvalidLengthText);
  EXPECT_EQ(c.read("2024-02-30").error(), kInvalidDateText);
  EXPECT_EQ(c.read("2024-2-3", 0).error(), kInvalidDateText);
  EXPECT_TRUE(c.service.requests_to("GET", kRoute).empty());
}

TEST(TimelineCommand, AnswersAndFailuresOfTheService) {
  struct Case {
    const char* name;
    Service::Response response;
    std::string outcome;  // the failure text, or the answer's dump
  };
  const std::string unavailable = json::dump({{"owner", kOwner}, {"status", "unavailable"}});
  const Case kCases[] = {
      {"not offered 401", Service::json(401, {{"error", "x"}}), unavailable},
      {"not offered 404", {.status = 404}, unavailable},
      {"not offered 503", {.status = 503}, unavailable},
      {"server error", {.status = 500}, "Ostrel could not sync your Ostrel timeline (HTTP 500)"},
      {"not JSON", {.status = 200, .body = "<html>"}, "Invalid your Ostrel timeline response"},
      {"another owner", Service::json(200, {{"owner", "owner-2"}, {"days", Json::array()}}),
       ostrel_account::kAccountChangedText},
      {"no owner", Service::json(200, {{"days", Json::array()}}), ostrel_account::kAccountChangedText},
      {"owner replaced", Service::json(200, {{"owner", kOwner}, {"today", "2025-03-09"}}),
       json::dump({{"owner", kOwner}, {"status", "ok"}, {"today", "2025-03-09"}, {"end", nullptr},
                   {"next", nullptr}, {"days", Json::array()}})},
  };
  for (const auto& c : kCases) {
    TimelineApp app;
    app.service.answer("GET", kRoute, c.response);
    auto got = app.read();
    EXPECT_EQ(got ? json::dump(*got) : got.error(), c.outcome) << c.name;
  }
}

TEST(TimelineCommand, SessionsWithoutTheTimelineOrOfAnotherOwner) {
  {
    TimelineApp without{{"openid"}};
    auto got = without.read();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, Json({{"owner", kOwner}, {"status", "unavailable"}}));
    EXPECT_TRUE(without.service.requests_to("GET", kRoute).empty());
  }
  TimelineApp c;
  EXPECT_EQ(c.read(std::nullopt, std::nullopt, "owner-2").error(), ostrel_account::kAccountChangedText);
  ostrel_account::testing::AccountApp nobody{c.service.issuer()};
  auto signed_out = nobody.run(ostrel_timeline(nobody.app, kOwner, std::nullopt, std::nullopt));
  EXPECT_EQ(signed_out.error(), ostrel_account::kConnectFirstText);
  EXPECT_TRUE(c.service.requests_to("GET", kRoute).empty());
}

}  // namespace
}  // namespace ostrel::ostrel_timeline
