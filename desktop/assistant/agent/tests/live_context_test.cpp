// The live life-context read against the fake account service, and the
// time limit a turn puts on it.
#include "desktop/assistant/agent/live_context.h"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/account/tests/service_fixture.h"

namespace ostrel::ostrel_agent {
namespace {

using json::Json;
using ostrel_account::testing::Service;
using ostrel_account::testing::ServiceApp;
using namespace std::chrono_literals;

TEST(LiveContext, TheReplyTakesTheContextAndTheAvatarsFromTheBody) {
  struct Case {
    const char* name;
    const char* read;
    std::expected<Json, std::string> reply;
  };
  const Case cases[] = {
      {"both", R"({"owner":"o","fetchedAt":5,"data":{"context":{"a":1},"display_avatars":[1]}})",
       Json::parse(R"({"owner":"o","fetchedAt":5,"context":{"a":1},"displayAvatars":[1]})")},
      {"no avatars", R"({"owner":"o","fetchedAt":5,"data":{"context":null}})",
       Json::parse(R"({"owner":"o","fetchedAt":5,"context":null,"displayAvatars":null})")},
      {"no context", R"({"owner":"o","fetchedAt":5,"data":{"display_avatars":[]}})",
       std::unexpected(std::string("Missing life context"))},
      {"a body that is not an object", R"({"owner":"o","fetchedAt":5,"data":[1]})",
       std::unexpected(std::string("Missing life context"))},
  };
  for (const auto& c : cases) EXPECT_EQ(context_reply(Json::parse(c.read)), c.reply) << c.name;
}

TEST(LiveContext, ReadsTheSectionsUnderTheOwnersSignIn) {
  ServiceApp s;
  s.sign_in("owner-1");
  s.service.answer("GET", "/api/v1/context", Service::json(200, {{"context", {{"mood_trend", "up"}}}}));
  auto got = s.t.run(read_context(s.t.app, std::string("goals,mood")));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["owner"], "owner-1");
  EXPECT_EQ((*got)["context"], Json({{"mood_trend", "up"}}));
  EXPECT_TRUE((*got)["displayAvatars"].is_null());
  auto seen = s.service.requests_to("GET", "/api/v1/context");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].query, "sections=goals%2Cmood");

  // The read's own failures pass unchanged.
  ServiceApp signed_out;
  EXPECT_EQ(signed_out.t.run(read_context(signed_out.t.app, std::string("goals"))),
            std::unexpected(std::string("Connect your Ostrel account first")));
}

TEST(LiveContext, AReadPastItsLimitIsAbandoned) {
  ServiceApp s;
  s.sign_in("owner-1");
  Service::Response slow = Service::json(200, {{"context", Json::object()}});
  slow.delay = 3s;
  s.service.answer("GET", "/api/v1/context", slow);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(s.t.run(read_context_within(s.t.app, std::string("goals"), 200ms)),
            std::unexpected(std::string("Ostrel context refresh timed out")));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

  s.service.answer("GET", "/api/v1/context", Service::json(200, {{"context", Json::object()}}));
  EXPECT_TRUE(s.t.run(read_context_within(s.t.app, std::string("goals"), 5s)));
}

boost::asio::awaitable<JsonResult> never_answers() {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 1h);
  co_await timer.async_wait(boost::asio::use_awaitable);
  co_return Json();
}

boost::asio::awaitable<JsonResult> throws() {
  throw std::runtime_error("broken");
  co_return Json();
}

TEST(LiveContext, TheLimitHoldsForAReadThatNeverEndsAndAThrowingReadFails) {
  ServiceApp s;
  EXPECT_EQ(s.t.run(abandon_after(never_answers(), 100ms, "late")), std::unexpected(std::string("late")));
  EXPECT_EQ(s.t.run(abandon_after(throws(), 5s, "late")),
            std::unexpected(std::string("Ostrel is temporarily unavailable")));
}

}  // namespace
}  // namespace ostrel::ostrel_agent
