// The invitation tool calls over a scripted worker, review handler and
// message actions, with the agent's real job table and account state: the
// turn and field checks, create, list, get and response, the reviewed send
// with its stops, and the reply check.
#include "desktop/calendar/invitation_tools/invitation_calls.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>
#include <mutex>

#include "desktop/account/message_state.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/assistant/agent/agent_state.h"
#include "desktop/assistant/browser_tools/tests/running_turns.h"
#include "desktop/calendar/invitation_tools/invitation_sending.h"
#include "desktop/calendar/invitation_tools/reply_checks.h"
#include "testing/temp_folder.h"

namespace ostrel::invitation_tools {
namespace {

// The failure text of a result, "(ok)" for a success.
template <typename T>
std::string err(const std::expected<T, std::string>& result) {
  return result ? std::string("(ok)") : result.error();
}

using json::Json;
using namespace std::chrono_literals;

constexpr char kOwner[] = "owner-1";
constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kInitialAt = kNow - 90'000;

Json plan_document() {
  return {{"event", {{"event_date", "2027-01-10"}}},
          {"guests",
           {{{"person_id", "p-1"},
             {"name", "Ada"},
             {"peer", "+15550001"},
             {"initial", {{"state", "submitted"}, {"draft", {{"created_at", kInitialAt}}}}}}}}};
}
Json prepared_message() { return {{"id", "msg-1"}, {"peer", "+15550001"}, {"text", "Come along?"}}; }

// A send that waits until the test lets it go, then records its outcome.
struct Sender {
  std::mutex lock;
  std::condition_variable changed;
  bool stall = false;
  bool released = false;
  std::vector<std::string> claims;
  std::vector<std::string> recorded;
};

struct Fixture {
  ostrel::testing::TempFolder data{"invitations"};
  ostrel_account::testing::AccountApp t{std::string("http://127.0.0.1:9"), data.path()};
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  browser_tools::testing::RunningTurns turns;
  Turn turn;
  Services services;
  std::vector<Json> actions;               // every worker action, in order
  std::map<std::string, Json> answers;     // command -> result (a string: a failure)
  std::vector<Json> reviews;               // review request bodies
  std::string review_answer = R"({"allowed":true})";
  std::vector<std::string> databases;      // database look-ups
  std::vector<std::string> prepared;       // prepared message ids
  std::shared_ptr<Sender> sender = std::make_shared<Sender>();
  std::int64_t reply_time = 0;

  Fixture() {
    auto expires = static_cast<std::uint64_t>(std::time(nullptr)) + 3600;
    t.store("ostrel-user", ostrel_account::testing::session_for(kOwner, "http://127.0.0.1:9/api/v1",
                                                                 {"desktop.session"}, expires));
    turns.add(t, "run-1", kOwner, t.account().generation.load());
    t.app.state<message_actions::MessageState>().access["messages"] = "interact";
    turn = Turn{t.app, kOwner, t.account().generation.load(), "run-1", "bridge-token", cancel};

    answers["invitation_get"] = plan_document();
    answers["invitation_message"] = prepared_message();
    answers["invitation_observe"] = {{"observed", true}};
    services.worker = [this](const Turn&, Json action) -> Async<Json> {
      actions.push_back(action);
      Json answer = answers.count(action["command"]) ? answers[action["command"]] : Json{{"ok", true}};
      if (answer.is_string()) co_return std::unexpected(answer.get<std::string>());
      co_return answer;
    };
    services.review_handler = [this](const Turn&, std::string body) -> Async<std::string> {
      reviews.push_back(Json::parse(body));
      co_return review_answer;
    };
    services.today = [] { return std::string("2027-01-10"); };
    services.messages.now = [] { return kNow; };
    services.messages.database = [this](const app::AppHandle&,
                                        const std::string& source) -> std::expected<std::filesystem::path, std::string> {
      databases.push_back(source);
      return std::filesystem::path("/nonexistent/chat.db");
    };
    services.messages.reply_timestamp = [this](const std::filesystem::path&, const std::string&, std::int64_t,
                                               std::int64_t) -> std::expected<std::int64_t, std::string> {
      return reply_time;
    };
    services.messages.thread = [](const std::filesystem::path&, const std::string& source,
                                  const std::string& peer) -> std::expected<Json, std::string> {
      return Json{{"source", source},
                  {"peer", peer},
                  {"messages", {{{"sent", false}, {"at", kInitialAt + 60}, {"text", "yes!"}},
                                {{"sent", true}, {"at", kInitialAt + 120}, {"text", "great"}}}}};
    };
    services.messages.prepare = [this](app::AppHandle, std::string, std::string source, std::string peer,
                                       std::string text, std::string id) -> Async<Json> {
      prepared.push_back(id);
      co_return Json{{"draft", {{"id", id}, {"source", source}, {"peer", peer}, {"text", text}}}};
    };
    services.messages.confirm = [sender = sender](app::AppHandle, std::string, std::string id,
                                                  bool imessage_only) -> Async<Json> {
      {
        std::unique_lock hold(sender->lock);
        sender->claims.push_back(id);
        sender->changed.notify_all();
      }
      // Stalls without holding the runtime's thread, as a send waiting on Messages does.
      for (;;) {
        {
          std::unique_lock hold(sender->lock);
          if (!sender->stall || sender->released) {
            sender->recorded.push_back(id);
            sender->changed.notify_all();
            break;
          }
        }
        boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, 5ms);
        co_await pause.async_wait(boost::asio::use_awaitable);
      }
      co_return Json{{"id", id}, {"state", "submitted"}, {"imessageOnly", imessage_only}};
    };
    services.poll = 25ms;
  }

  std::expected<Json, std::string> run(const std::string& tool, Json arguments) {
    return t.run(call(tool, std::move(arguments), turn, services));
  }
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const auto& action : actions) out.push_back(action["command"]);
    return out;
  }
};

Json send_args(const char* stage) { return {{"campaign", "c-1"}, {"person_id", "p-1"}, {"stage", stage}}; }

TEST(InvitationCalls, ChecksTheTurnAndTheFieldsBeforeAnyWork) {
  Fixture f;
  struct Case {
    const char* tool;
    Json arguments;
    const char* error;
  };
  const Case cases[] = {
      {"local_get_invitation", Json::array(), kInvalidFieldsText},
      {"local_get_invitation", "c-1", kInvalidFieldsText},
      {"local_delete_invitation", Json::object(), kUnknownToolText},
      {"local_get_invitation", {{"campaign", "c-1"}, {"person_id", "p-1"}}, kUnsupportedFieldsText},
      {"local_list_invitations", {{"limit", 1}}, kUnsupportedFieldsText},
      {"local_get_invitation", {{"campaign", std::string(321, 'c')}}, "Choose campaign"},
      {"local_send_invitation", {{"campaign", "c-1"}}, "Choose person_id"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(f.run(c.tool, c.arguments)), c.error) << c.arguments;
  EXPECT_TRUE(f.actions.empty());

  f.cancel->store(true);
  EXPECT_EQ(err(f.run("local_list_invitations", Json::array())), kTurnCancelledText);
  f.cancel->store(false);
  f.t.app.state<ostrel_agent::AgentState>().jobs.clear();
  EXPECT_EQ(err(f.run("local_list_invitations", Json::object())), kTurnCancelledText);
  EXPECT_TRUE(f.actions.empty());
}

TEST(InvitationCalls, CreateIsReviewedListAndGetReadAndFailuresAreOneText) {
  Fixture f;
  const Json plan = {{"event_id", "e-1"}, {"followup_after_hours", 24},
                     {"guests", {{{"person_id", "p-1"}, {"peer", "+15550001"}, {"text", "a"}, {"followup_text", "b"}}}}};
  f.answers["invitation_create"] = {{"campaign", "c-1"}};
  f.answers["invitation_list"] = {{"plans", Json::array()}};
  auto created = f.run("local_create_invitation", plan);
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(*created, wrap({{"campaign", "c-1"}}));
  EXPECT_EQ((*created)["content"][0]["text"], R"({"campaign":"c-1"})");
  ASSERT_EQ(f.reviews.size(), 1u);
  EXPECT_EQ(f.reviews[0], Json({{"tool", "ostrel_local_create_invitation"}, {"runId", "run-1"},
                                {"arguments", {{"plan", plan}, {"notice", kCreateNotice}}}}));
  EXPECT_EQ(f.actions[0], Json({{"command", "invitation_create"}, {"plan", plan}, {"now", kNow}}));

  EXPECT_EQ(f.run("local_list_invitations", Json::object()).value_or(Json()), wrap({{"plans", Json::array()}}));
  EXPECT_EQ(f.run("local_get_invitation", {{"campaign", "c-1"}}).value_or(Json()), wrap(plan_document()));
  EXPECT_EQ(f.actions.back(), Json({{"command", "invitation_get"}, {"campaign", "c-1"}, {"now", kNow}}));
  EXPECT_EQ(f.reviews.size(), 1u) << "reads need no review";

  f.answers["invitation_create"] = "OperationConflict";
  EXPECT_EQ(err(f.run("local_create_invitation", plan)), kStoreText);

  const std::size_t sent = f.actions.size();
  f.review_answer = R"({"allowed":false})";
  EXPECT_EQ(err(f.run("local_create_invitation", plan)), kNotApprovedText);
  f.review_answer = "not json";
  EXPECT_EQ(err(f.run("local_create_invitation", plan)), kReviewUnavailableText);
  EXPECT_EQ(f.actions.size(), sent) << "a refused review writes nothing";
}

TEST(InvitationCalls, AResponseIsReviewedWithTheGuestsName) {
  Fixture f;
  f.answers["invitation_response"] = {{"response", "accepted"}};
  auto set = f.run("local_set_invitation_response", {{"campaign", "c-1"}, {"person_id", "p-1"}, {"response", "accepted"}});
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(f.reviews.back()["arguments"],
            Json({{"campaign", "c-1"}, {"person_id", "p-1"}, {"name", "Ada"}, {"response", "accepted"}}));
  EXPECT_EQ(f.actions.back(), Json({{"command", "invitation_response"}, {"campaign", "c-1"}, {"person", "p-1"},
                                    {"response", "accepted"}, {"now", kNow}}));
  EXPECT_EQ(err(f.run("local_set_invitation_response", {{"campaign", "c-1"}, {"person_id", "p-9"}, {"response", "accepted"}})
                ),
            "Guest is not in this invitation");
}

TEST(InvitationSend, PastEventsAndSavedRecordsNeverReachReview) {
  Fixture f;
  Json past = plan_document();
  past["event"]["event_date"] = "2027-01-09";
  f.answers["invitation_get"] = past;
  EXPECT_EQ(err(f.run("local_send_invitation", send_args("initial"))), kEventPassedText);
  EXPECT_EQ(f.commands(), std::vector<std::string>{"invitation_get"});

  f.answers["invitation_get"] = plan_document();
  f.answers["invitation_message"] = {{"existing", {{"state", "submitted"}, {"receipt", "r"}}}};
  auto again = f.run("local_send_invitation", send_args("initial"));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, wrap({{"state", "submitted"}, {"receipt", "r"}}));
  EXPECT_TRUE(f.reviews.empty());
  EXPECT_TRUE(f.prepared.empty());
  EXPECT_TRUE(f.sender->claims.empty());

  Json undated = plan_document();
  undated["event"].erase("event_date");
  f.answers["invitation_get"] = undated;
  EXPECT_EQ(err(f.run("local_send_invitation", send_args("initial"))), kSyncEventText);
}

TEST(InvitationSend, AnInitialInvitationIsPreparedReviewedAndSentOnce) {
  Fixture f;
  auto sent = f.run("local_send_invitation", send_args("initial"));
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ((*sent)["structuredContent"], Json({{"id", "msg-1"}, {"state", "submitted"}, {"imessageOnly", true}}));
  EXPECT_EQ(f.prepared, std::vector<std::string>{"msg-1"});
  ASSERT_EQ(f.reviews.size(), 1u);
  EXPECT_EQ(f.reviews[0]["arguments"]["message"]["text"], "Come along?");
  EXPECT_EQ(f.reviews[0]["arguments"]["stage"], "initial");
  EXPECT_EQ(f.commands(), (std::vector<std::string>{"invitation_get", "invitation_message", "invitation_message"}))
      << "no reply check for an initial invitation";
  EXPECT_TRUE(f.databases.empty());
}

TEST(InvitationSend, AFollowUpAfterANewerReplyIsRefusedAndTheObservationKept) {
  Fixture f;
  f.reply_time = kInitialAt + 30;
  EXPECT_EQ(err(f.run("local_send_invitation", send_args("followup"))), kNewReplyText);
  ASSERT_EQ(f.commands().back(), "invitation_observe");
  EXPECT_EQ(f.actions.back()["reply_at"], Json(static_cast<double>(kInitialAt + 30)));
  EXPECT_TRUE(f.actions.back()["reply_at"].is_number_float());
  EXPECT_TRUE(f.sender->claims.empty());

  f.reply_time = 0;
  auto sent = f.run("local_send_invitation", send_args("followup"));
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(f.sender->claims.size(), 1u);

  f.t.app.state<message_actions::MessageState>().access["messages"] = "off";
  EXPECT_EQ(err(f.run("local_send_invitation", send_args("followup"))),
            "Enable the required Messages access in Ostrel first");
}

// Mend: a stop while Messages is driven answers at once, and the claimed send
// still runs to its end and records its outcome.
TEST(InvitationSend, AStopDuringAStalledSendAnswersAtOnceAndTheOutcomeIsStillRecorded) {
  Fixture f;
  f.sender->stall = true;
  std::thread stopper([&] {
    std::unique_lock hold(f.sender->lock);
    f.sender->changed.wait(hold, [&] { return !f.sender->claims.empty(); });
    hold.unlock();
    f.cancel->store(true);
  });
  auto started = std::chrono::steady_clock::now();
  auto sent = f.run("local_send_invitation", send_args("initial"));
  auto waited = std::chrono::steady_clock::now() - started;
  stopper.join();
  EXPECT_EQ(err(sent), kSendInterruptedText);
  EXPECT_LT(waited, 2s);
  {
    std::unique_lock hold(f.sender->lock);
    EXPECT_TRUE(f.sender->recorded.empty()) << "still driving Messages";
    f.sender->released = true;
    f.sender->changed.notify_all();
    EXPECT_TRUE(f.sender->changed.wait_for(hold, 5s, [&] { return !f.sender->recorded.empty(); }));
  }
  EXPECT_EQ(f.sender->recorded, std::vector<std::string>{"msg-1"});
}

TEST(InvitationReplies, ADeniedCheckNeverOpensMessagesAndAnAllowedOneSavesOnlyTheTime) {
  Fixture f;
  const Json args = {{"campaign", "c-1"}, {"person_id", "p-1"}};
  f.review_answer = R"({"allowed":false})";
  EXPECT_EQ(err(f.run("local_check_invitation_replies", args)), kNotApprovedText);
  EXPECT_TRUE(f.databases.empty());
  EXPECT_EQ(f.reviews[0]["arguments"], Json({{"name", "Ada"}, {"peer", "+15550001"}, {"notice", kReplyReviewNotice}}));

  f.review_answer = R"({"allowed":true})";
  auto checked = f.run("local_check_invitation_replies", args);
  ASSERT_TRUE(checked) << checked.error();
  const Json& value = (*checked)["structuredContent"];
  EXPECT_EQ(value["notice"], kReplyResultNotice);
  EXPECT_EQ(value["invitation"], Json({{"observed", true}}));
  EXPECT_EQ(value["conversation"]["owner"], kOwner);
  EXPECT_EQ(f.actions.back(), Json({{"command", "invitation_observe"}, {"campaign", "c-1"}, {"person", "p-1"},
                                    {"reply_at", static_cast<double>(kInitialAt + 60)}, {"now", kNow}}))
      << "the owner's own later message does not count";

  f.t.app.state<message_actions::MessageState>().access["messages"] = "off";
  const std::size_t looked = f.databases.size();
  EXPECT_EQ(err(f.run("local_check_invitation_replies", args)),
            "Enable the required Messages access in Ostrel first");
  EXPECT_EQ(f.databases.size(), looked);
}

}  // namespace
}  // namespace ostrel::invitation_tools
