// The review handler driven as its callers drive it, against running turns
// held in the agent state: the gate, the body and tool limits, the open
// review cap, the owner's answers through the answer command, cancellation
// and the time limit.
#include "desktop/assistant/browser_tools/review.h"

#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "desktop/account/slots.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/app/router.h"
#include "desktop/assistant/agent/agent_commands.h"
#include "desktop/assistant/agent/agent_state.h"
#include "desktop/assistant/agent/control_commands.h"
#include "desktop/assistant/browser_tools/browser_approvals.h"
#include "desktop/assistant/browser_tools/tests/running_turns.h"

namespace ostrel::browser_tools {
namespace {

namespace asio = boost::asio;
using json::Json;
using namespace std::chrono_literals;

constexpr char kOwner[] = "owner-1";
constexpr char kToken[] = "3f1c2b7a-9d4e-4f6a-8b2c-1d3e5f7a9b0c";

struct ReviewApp {
  ostrel_account::testing::AccountApp t;
  testing::RunningTurns turns;
  std::shared_ptr<std::atomic<bool>> stop;

  ReviewApp() {
    t.store(ostrel_account::kUserSlot,
            ostrel_account::testing::session_for(kOwner, "http://127.0.0.1:9/api/v1", {"desktop.session"},
                                                 ostrel_account::now() + 3600));
    stop = turns.add(t, "run-1", kOwner);
  }
  ~ReviewApp() { t.core->shut_down(); }

  ReviewRequest request(std::string body, std::string target = "/review", std::string method = "POST",
                        std::optional<std::string> authorization = std::string("Bearer ") + kToken) {
    return {std::move(method), std::move(target), std::move(authorization), given_body(std::move(body))};
  }

  std::future<ReviewAnswer> start(ReviewRequest r, ReviewLimits limits = {}) {
    return start_on(t.core->runtime.executor(), std::move(r), limits);
  }
  std::future<ReviewAnswer> start_on(app::Runtime::Executor strand, ReviewRequest r, ReviewLimits limits) {
    return asio::co_spawn(strand, review(std::move(r), t.app, kOwner, 0, kToken, limits), asio::use_future);
  }
  ReviewAnswer ask(ReviewRequest r, ReviewLimits limits = {}) { return start(std::move(r), limits).get(); }

  std::vector<Json> permissions() { return testing::turn_events(t); }
  // The request id of the `n`th permission event, once it was sent.
  std::string request_id(std::size_t n = 0) {
    for (int i = 0; i < 2000; ++i) {
      auto sent = permissions();
      if (sent.size() > n) return sent[n]["permission"]["requestId"].get<std::string>();
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "no permission event";
    return "";
  }
  std::expected<void, std::string> answer(const std::string& request, const std::string& option,
                                          const std::string& run = "run-1") {
    return t.run(ostrel_agent::answer_ostrel_permission(t.app, kOwner, run, request, option));
  }
  // The answer as the interface sends it, and the reply it reads back.
  app::CommandReply answer_from_the_dialog(const std::string& request, const std::string& option) {
    app::CommandTable table;
    ostrel_agent::register_commands(table);
    app::Router router(table, t.app);
    auto promise = std::make_shared<std::promise<app::CommandReply>>();
    auto reply = promise->get_future();
    app::Call call{"answer_ostrel_permission",
                   Json{{"expectedOwner", kOwner}, {"runId", "run-1"}, {"requestId", request}, {"optionId", option}},
                   "main", std::string(app::kAssetOrigin) + "/index.html",
                   [promise](app::CommandReply r) { promise->set_value(std::move(r)); }};
    EXPECT_TRUE(router.route(call));
    if (reply.wait_for(10s) != std::future_status::ready) return std::unexpected(std::string("no reply"));
    return reply.get();
  }
  std::size_t open_reviews() {
    return t.run([](BrowserApprovals& a) -> asio::awaitable<std::size_t> {
      auto held = co_await a.lock.lock();
      co_return a.open.size();
    }(t.app.state<BrowserApprovals>()));
  }
};

std::string body_of(const std::string& tool, std::size_t total = 0, std::optional<std::string> run = std::nullopt) {
  Json body = {{"tool", tool}, {"pad", ""}};
  if (run) body["runId"] = *run;
  std::string text = json::dump(body);
  if (total > text.size()) {
    body["pad"] = std::string(total - text.size(), 'p');
    text = json::dump(body);
  }
  return text;
}

const ReviewLimits kQuick{.decision_wait = 100ms};
const ReviewAnswer kForbidden{403, false}, kBad{400, false}, kDeclined{200, false};

TEST(Review, TheGateRefusesAllButAPostToReviewWithTheBearerToken) {
  ReviewApp a;
  struct Case {
    const char* name;
    ReviewRequest request;
    ReviewAnswer answer;
  };
  std::string good = body_of("browser_navigate");
  Case cases[] = {
      {"get", a.request(good, "/review", "GET"), kForbidden},
      {"slash after the path", a.request(good, "/review/"), kForbidden},
      {"another path", a.request(good, "/reviews"), kForbidden},
      {"query ignored", a.request(good, "/review?x=1"), kDeclined},
      {"no header", a.request(good, "/review", "POST", std::nullopt), kForbidden},
      {"lower-case scheme", a.request(good, "/review", "POST", std::string("bearer ") + kToken), kForbidden},
      {"extra space", a.request(good, "/review", "POST", std::string("Bearer  ") + kToken), kForbidden},
      {"trailing space", a.request(good, "/review", "POST", std::string("Bearer ") + kToken + " "), kForbidden},
      {"non-ASCII byte", a.request(good, "/review", "POST", std::string("Bearer ") + kToken + "\xc3\xa9"), kForbidden},
      {"other token", a.request(good, "/review", "POST", std::string("Bearer x")), kForbidden},
  };
  for (auto& c : cases) EXPECT_EQ(a.ask(std::move(c.request), kQuick), c.answer) << c.name;

  a.t.account().generation.fetch_add(1);
  EXPECT_EQ(a.ask(a.request(good), kQuick), kForbidden) << "the account changed since the bridge started";
}

TEST(Review, TheBodyAndToolMustStayWithinTheirLimits) {
  ReviewApp a;
  struct Case {
    const char* name;
    std::string body;
    ReviewAnswer answer;
  };
  const Case cases[] = {
      {"24,000 bytes", body_of("ostrel_update_person", 24'000), kDeclined},
      {"24,001 bytes", body_of("ostrel_update_person", 24'001), kBad},
      {"prefix alone", body_of("browser_"), kDeclined},
      {"99-byte tool", body_of("browser_" + std::string(91, 'x')), kDeclined},
      {"100-byte tool", body_of("browser_" + std::string(92, 'x')), kBad},
      {"no underscore", body_of("ostrel"), kBad},
      {"other prefix", body_of("linear_create"), kBad},
      {"tool not a text", R"({"tool":7})", kBad},
      {"not an object", R"(["browser_x"])", kBad},
      {"not JSON", "{tool", kBad},
      {"runId not a text counts as absent", R"({"tool":"browser_x","runId":7})", kDeclined},
      {"runId of another run", body_of("browser_x", 0, "run-2"), kForbidden},
  };
  ASSERT_EQ(body_of("x", 24'000).size(), 24'000u);
  for (const auto& c : cases) EXPECT_EQ(a.ask(a.request(c.body), kQuick), c.answer) << c.name;
  EXPECT_EQ(a.ask(a.request(body_of("browser_x", 0, "run-1")), kQuick), kDeclined);

  a.stop->store(true);
  EXPECT_EQ(a.ask(a.request(body_of("browser_x")), kQuick), kForbidden) << "no unstopped turn";
}

TEST(Review, TheOwnersAnswerReachesTheWaitingReview) {
  ReviewApp a;
  Json body = {{"tool", "ostrel_update_person"},
               {"runId", "run-1"},
               {"arguments", {{"note", "tea"}, {"id", "p-1"}}},
               {"notice", "Check"}};
  auto allowed = a.start(a.request(json::dump(body)));
  std::string id = a.request_id();
  Json event = a.permissions()[0];
  EXPECT_EQ(event["owner"], kOwner);
  EXPECT_EQ(event["runId"], "run-1");
  EXPECT_EQ(event["phase"], "permission");
  EXPECT_EQ(event["text"], "Review Ostrel action");
  EXPECT_EQ(event["permission"]["title"], "Allow this Ostrel action?");
  EXPECT_EQ(event["permission"]["details"], body.dump(2));
  EXPECT_EQ(Json::parse(event["permission"]["details"].get<std::string>()), body);
  EXPECT_EQ(event["permission"]["options"], Json::parse(R"([{"optionId":"allow","kind":"allow_once","name":"Allow once"},
      {"optionId":"deny","kind":"reject_once","name":"Deny"}])"));
  EXPECT_TRUE(id.starts_with("browser:"));
  EXPECT_EQ(id.size(), 44u);

  EXPECT_EQ(a.answer(id, "allow_once"), std::unexpected(std::string(kChooseOptionText))) << "the kind is no option";
  EXPECT_EQ(a.answer(id, "allow", "run-2"), std::unexpected(std::string("Permission request is no longer active")));
  EXPECT_TRUE(a.answer(id, "allow"));
  EXPECT_EQ(allowed.get(), (ReviewAnswer{200, true}));
  EXPECT_EQ(a.answer(id, "allow"), std::unexpected(std::string(kReviewGoneText)));

  auto denied = a.start(a.request(body_of("browser_click")));
  std::string second = a.request_id(1);
  EXPECT_EQ(a.permissions()[1]["text"], "Review browser action");
  EXPECT_EQ(a.permissions()[1]["permission"]["title"], "Allow this browser action?");
  EXPECT_TRUE(a.answer(second, "deny"));
  EXPECT_EQ(denied.get(), kDeclined);
  EXPECT_TRUE(a.turns.decisions[0].try_receive().index() != 0) << "a review answer never reaches the runtime";
}

TEST(Review, SixteenReviewsWaitAtOnceAndCancellingTheTurnEndsThemAll) {
  ReviewApp a;
  std::vector<std::future<ReviewAnswer>> waiting;
  for (int i = 0; i < 16; ++i) waiting.push_back(a.start(a.request(body_of("browser_x"))));
  a.request_id(15);
  ASSERT_EQ(a.open_reviews(), 16u);
  EXPECT_EQ(a.ask(a.request(body_of("browser_x"))), (ReviewAnswer{429, false}));
  EXPECT_EQ(a.permissions().size(), 16u) << "the refused review asked nobody";

  std::string first = a.request_id(0);
  auto cancelled_at = std::chrono::steady_clock::now();
  a.stop->store(true);
  for (auto& w : waiting) {
    ASSERT_EQ(w.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(w.get(), kDeclined);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 2s) << "the wait sees the stop flag within a tick";
  EXPECT_EQ(a.open_reviews(), 0u);
  EXPECT_EQ(a.answer(first, "allow"), std::unexpected(std::string("Permission request is no longer active")));
}

TEST(Review, AReviewEndsDeclinedAtItsTimeLimitOrWhenTheAccountChanges) {
  EXPECT_EQ(ReviewLimits{}.decision_wait, 105s);
  ReviewApp a;
  auto timed = a.start(a.request(body_of("browser_x")), {.decision_wait = 200ms});
  std::string id = a.request_id();
  EXPECT_EQ(timed.get(), kDeclined);
  EXPECT_EQ(a.answer(id, "allow"), std::unexpected(std::string(kReviewGoneText)));

  auto moved = a.start(a.request(body_of("browser_x")));
  a.request_id(1);
  a.t.account().generation.fetch_add(1);
  ASSERT_EQ(moved.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(moved.get(), kDeclined);
}

// An Allow pressed once the time limit has passed, while the review has not
// yet seen its timer (its strand busy across the limit), is refused to the
// dialog as the review itself refuses it; it is never answered as taken.
TEST(Review, AnAllowAtTheTimeLimitIsRefusedToTheDialogAsTheActionIs) {
  ReviewApp a;
  auto strand = a.t.core->runtime.executor();
  auto waiting = a.start_on(strand, a.request(body_of("browser_x")), {.decision_wait = 300ms});
  std::string id = a.request_id();
  // The review was registered, and its time began, before it asked.
  auto asked = std::chrono::steady_clock::now();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  asio::post(strand, [released] { released.wait(); });
  std::this_thread::sleep_until(asked + 400ms);
  auto replied = a.answer_from_the_dialog(id, "allow");
  release.set_value();
  EXPECT_EQ(replied, std::unexpected(std::string(kReviewGoneText)));
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), kDeclined);
  EXPECT_EQ(a.open_reviews(), 0u);
}

}  // namespace
}  // namespace ostrel::browser_tools
