// Cloud tool calls and undo driven as the data tool bridge and the interface
// drive them: the real worker keeps the saved writes, a fake account service
// answers the tool endpoint, the owner answers reviews through the answer
// command, and the turn is a running turn of the agent state.
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "core/worker_commands.h"
#include "desktop/account/slots.h"
#include "desktop/assistant/agent/control_commands.h"
#include "desktop/assistant/browser_tools/tests/running_turns.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/local_store/tests/store_fixture.h"
#include "desktop/assistant/ostrel_tools/cloud_call.h"
#include "desktop/assistant/ostrel_tools/operation_id.h"
#include "desktop/assistant/ostrel_tools/undo.h"
#include "testing/fake_account_service.h"
#include "testing/temp_folder.h"

namespace ostrel::ostrel_tools {
namespace {

namespace asio = boost::asio;
using json::Json;
using Service = ostrel::testing::FakeAccountService;
using namespace std::chrono_literals;

constexpr char kOwner[] = "owner-1";
constexpr char kRun[] = "run-1";
constexpr char kToken[] = "3f1c2b7a-9d4e-4f6a-8b2c-1d3e5f7a9b0c";
constexpr char kEndpoint[] = "/api/mcp/personal";

Json tool(const std::string& name, Json annotations) {
  return {{"name", name}, {"description", name}, {"inputSchema", {{"type", "object"}}}, {"annotations", annotations}};
}

// The personal tool endpoint: a catalogue, and calls answered with a change
// of the person in the arguments; every call is counted by tool name.
struct ToolEndpoint {
  std::mutex lock;
  std::map<std::string, int> calls;
  std::chrono::milliseconds delay{0};
  Json undo_result;  // the undo's answer when set

  Service::Response answer(const Service::Request& request) {
    Json call = Json::parse(request.body);
    Json result;
    std::lock_guard hold(lock);
    if (call["method"] == "tools/list") {
      result = {{"tools", Json::array({tool("get_people", {{"readOnlyHint", true}}),
                                       tool("update_person", {{"destructiveHint", false}}),
                                       tool("delete_person", {{"destructiveHint", true}}),
                                       tool("undo_contact_change", {{"destructiveHint", false}})})}};
    } else {
      std::string name = call["params"]["name"];
      ++calls[name];
      Json args = call["params"]["arguments"];
      if (name == "undo_contact_change" && !undo_result.is_null()) {
        result = undo_result;
      } else {
        Json person = {{"id", args.value("person_id", "")}, {"change_id", "chg-" + args.value("person_id", "x")}};
        result = {{"content", Json::array({Json{{"type", "text"}, {"text", json::dump(person)}}})},
                  {"structuredContent", {{"person", person}}}};
      }
    }
    return {.status = 200, .body = json::dump({{"jsonrpc", "2.0"}, {"id", call["id"]}, {"result", result}}),
            .delay = call["method"] == "tools/call" ? delay : 0ms};
  }
  int count(const std::string& name) {
    std::lock_guard hold(lock);
    return calls[name];
  }
};

struct CloudRoad {
  Service service;
  ToolEndpoint endpoint;
  ostrel::testing::TempFolder data{"cloud"};
  ostrel_account::testing::AccountApp t{service.issuer(), data.path(), local_store::testing::bin_dir()};
  browser_tools::testing::RunningTurns turns;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<RunReceipts> receipts = std::make_shared<RunReceipts>();
  std::shared_ptr<std::atomic<bool>> trusted = std::make_shared<std::atomic<bool>>(false);

  CloudRoad() {
    service.on("POST", kEndpoint, [this](const Service::Request& r) { return endpoint.answer(r); });
    auto expires = ostrel_account::now() + 3600;
    t.store(ostrel_account::kUserSlot, ostrel_account::testing::session_for(kOwner, service.issuer() + "/api/v1",
                                                                            {"desktop.session"}, expires));
    t.store("ostrel-qa",
            ostrel_account::testing::session_for(
                kOwner, service.issuer() + kEndpoint,
                ostrel_account::scope_words("openid email context.read context.write context.delete offline_access"),
                expires, "qa-access"));
    stop = turns.add(t, kRun, kOwner);
  }
  ~CloudRoad() { t.core->shut_down(); }

  CloudBridge bridge() {
    return {t.app, kOwner, kRun, 0, stop, kToken, receipts, trusted,
            [](std::string_view, bool) { return true; }, {}};
  }
  std::future<JsonResult> start(std::string name, Json arguments) {
    return asio::co_spawn(t.core->runtime.executor(), call_cloud_tool(bridge(), std::move(name), std::move(arguments)),
                          asio::use_future);
  }
  JsonResult call(std::string name, Json arguments) { return start(std::move(name), std::move(arguments)).get(); }

  std::vector<Json> events() { return browser_tools::testing::turn_events(t); }
  std::vector<Json> run_receipts() { return receipts->of(kRun); }
  // Waits for the `n`th permission event and answers it.
  void answer(std::size_t n, const std::string& option) {
    for (int i = 0; i < 5000; ++i) {
      std::vector<Json> permissions;
      for (const auto& e : events()) {
        if (e["phase"] == "permission") permissions.push_back(e);
      }
      if (permissions.size() > n) {
        std::string id = permissions[n]["permission"]["requestId"];
        auto answered = t.run(ostrel_agent::answer_ostrel_permission(t.app, kOwner, kRun, id, option));
        EXPECT_TRUE(answered) << answered.error();
        return;
      }
      std::this_thread::sleep_for(2ms);
    }
    ADD_FAILURE() << "no permission event " << n;
  }
  std::size_t permission_events() {
    std::size_t n = 0;
    for (const auto& e : events()) n += e["phase"] == "permission";
    return n;
  }
  local_store::StoreResult saved(const std::string& operation) {
    Json read = {{"command", worker_commands::action}, {"operation", operation}};
    return t.run(local_store::request(t.app, 0, kOwner, std::move(read)));
  }
  JsonResult undo(const std::string& operation, const std::string& owner = kOwner) {
    return t.run(undo_trusted_ostrel_edit(t.app, owner, operation));
  }
};

TEST(CloudCall, AReviewedWriteIsSentOnceAllowedAndItsResultReplayed) {
  CloudRoad r;
  Json fields = {{"person_id", "p-1"}, {"note", "tea"}, {"request_id", "model-1"}, {"idempotency_key", "k"}};
  auto pending = r.start("update_person", fields);
  r.answer(0, "allow");
  auto result = pending.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["structuredContent"]["person"]["id"], "p-1");

  std::string operation = operation_id(kOwner, kRun, "update_person", Json{{"person_id", "p-1"}, {"note", "tea"}});
  auto sent = r.service.requests_to("POST", kEndpoint);
  Json call = Json::parse(sent.back().body);
  EXPECT_EQ(call["params"]["arguments"], Json({{"person_id", "p-1"}, {"note", "tea"}, {"request_id", operation}}))
      << "the runtime's own request id and idempotency key never reach the service";
  EXPECT_EQ(sent.back().header("authorization"), "Bearer qa-access");
  Json details = Json::parse(r.events().back()["permission"]["details"].get<std::string>());
  EXPECT_EQ(details["tool"], "ostrel_update_person");
  EXPECT_EQ(details["operation"], operation);
  EXPECT_EQ(details["runId"], kRun);
  EXPECT_EQ(details["arguments"]["request_id"], operation);

  auto saved = r.saved(operation);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ((*saved)["request"]["tool"], "qa:update_person");
  EXPECT_EQ((*saved)["result"], *result);

  auto again = r.call("update_person", Json{{"note", "tea"}, {"person_id", "p-1"}});
  EXPECT_EQ(again, result) << "the finished write answers with its recorded result";
  EXPECT_EQ(r.endpoint.count("update_person"), 1);
  EXPECT_EQ(r.permission_events(), 1u) << "a replay asks nobody";
  EXPECT_TRUE(r.run_receipts().empty()) << "a reviewed write gets no receipt";
}

TEST(CloudCall, ADeclinedWriteIsRecordedAsDeniedAndNeverSent) {
  CloudRoad r;
  auto pending = r.start("delete_person", Json{{"person_id", "p-2"}});
  r.answer(0, "deny");
  auto denied = pending.get();
  ASSERT_TRUE(denied) << denied.error();
  EXPECT_EQ(*denied, denial_result());
  EXPECT_EQ((*denied)["denied"], true);
  EXPECT_EQ(r.call("delete_person", Json{{"person_id", "p-2"}}), denied) << "the denial stands for the turn";
  EXPECT_EQ(r.permission_events(), 1u);
  EXPECT_EQ(r.endpoint.count("delete_person"), 0);
}

TEST(CloudCall, OnlyAnAnswerOfTheReviewIsADecision) {
  CloudRoad r;
  // A body over the review's limit is refused by the review (400) before
  // anyone is asked: the write stays saved and unfinished, not denied.
  Json large = {{"person_id", "p-3"}, {"note", std::string(24'000, 'n')}};
  EXPECT_EQ(r.call("delete_person", large), std::unexpected(std::string(kReviewUnavailableText)));
  std::string operation = operation_id(kOwner, kRun, "delete_person", large);
  auto saved = r.saved(operation);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ((*saved)["result"], nullptr);
  EXPECT_EQ(r.permission_events(), 0u);

  // A turn that was stopped has nothing to attach a review to (403).
  r.stop->store(true);
  EXPECT_EQ(r.call("delete_person", Json{{"person_id", "p-4"}}), std::unexpected(std::string(kReviewUnavailableText)));
  EXPECT_EQ(r.call("get_people", Json{{"query", "a"}}), std::unexpected(std::string(kTurnCancelledText)));
  EXPECT_EQ(r.endpoint.count("delete_person") + r.endpoint.count("get_people"), 0);
}

TEST(CloudCall, CatalogueScopeAndFieldsAreCheckedBeforeAnythingIsSaved) {
  CloudRoad r;
  EXPECT_EQ(r.call("create_thing", Json::object()), std::unexpected(std::string(kNotInCatalogText)));
  EXPECT_EQ(r.call("update_person", Json::array()), std::unexpected(std::string(kInvalidFieldsText)));
  CloudBridge reader = r.bridge();
  reader.allows_cloud = [](std::string_view, bool read_only) { return read_only; };
  auto refused = r.t.run(call_cloud_tool(reader, "update_person", Json{{"person_id", "p-1"}}));
  EXPECT_EQ(refused, std::unexpected(std::string(kScopeRefusedText)));
  auto read = r.t.run(call_cloud_tool(reader, "get_people", nullptr));
  ASSERT_TRUE(read) << read.error();
  auto sent = r.service.requests_to("POST", kEndpoint);
  EXPECT_EQ(Json::parse(sent.back().body)["params"], Json({{"name", "get_people"}, {"arguments", Json::object()}}))
      << "a read carries no request id";
  EXPECT_EQ(r.permission_events(), 0u);
}

TEST(CloudCall, ParallelTrustedEditsStopAtTwentyFourReceipts) {
  CloudRoad r;
  r.trusted->store(true);
  r.endpoint.delay = 300ms;
  std::vector<std::future<JsonResult>> calls;
  for (int i = 0; i < 25; ++i) calls.push_back(r.start("update_person", Json{{"person_id", "p-" + std::to_string(i)}}));
  int refused = 0;
  for (auto& c : calls) {
    auto result = c.get();
    if (!result) {
      EXPECT_EQ(result.error(), kTrustedEditCapText);
      ++refused;
    }
  }
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(r.endpoint.count("update_person"), 24);
  auto receipts = r.run_receipts();
  ASSERT_EQ(receipts.size(), 24u);
  for (const auto& receipt : receipts) {
    EXPECT_EQ(receipt["status"], "saved");
    EXPECT_EQ(receipt["undo"], "contact_change");
  }
  EXPECT_EQ(r.permission_events(), 0u);
  std::size_t activity = 0;
  for (const auto& e : r.events()) {
    if (e["phase"] == "activity") {
      EXPECT_EQ(e, Json({{"owner", kOwner}, {"phase", "activity"}, {"runId", kRun},
                         {"text", "Trusted edit: saving update person without review"}}));
      ++activity;
    }
  }
  EXPECT_EQ(activity, 24u) << "the refused edit sent no event";
}

TEST(Undo, UndoesATrustedEditOnceAndReplaysTheFinishedUndo) {
  CloudRoad r;
  r.trusted->store(true);
  auto edited = r.call("update_person", Json{{"person_id", "p-9"}});
  ASSERT_TRUE(edited) << edited.error();
  std::string operation = r.run_receipts().at(0)["operation"];

  Json undone = {{"operation", operation}, {"owner", kOwner}, {"status", "undone"}};
  EXPECT_EQ(r.undo(operation), undone);
  EXPECT_EQ(r.undo(operation), undone);
  EXPECT_EQ(r.endpoint.count("undo_contact_change"), 1) << "the repeated undo calls nothing";
  auto sent = r.service.requests_to("POST", kEndpoint);
  Json undo_call;
  for (const auto& s : sent) {
    Json body = Json::parse(s.body);
    if (body["method"] == "tools/call" && body["params"]["name"] == "undo_contact_change") undo_call = body;
  }
  std::string undo_operation = operation_id(kOwner, operation, "undo_contact_change", Json{{"change_id", "chg-p-9"}});
  EXPECT_EQ(undo_call["params"]["arguments"], Json({{"change_id", "chg-p-9"}, {"request_id", undo_operation}}));

  EXPECT_EQ(r.undo(operation, "owner-2"), std::unexpected(std::string("Ostrel account changed")));
  EXPECT_EQ(r.undo("not-a-uuid"), std::unexpected(std::string(kChooseEditText)));
}

TEST(Undo, RefusesWhatIsNoTrustedChangeAndKeepsAFailedUndoOpen) {
  CloudRoad r;
  // A reviewed delete, allowed: finished, but no trusted edit.
  auto pending = r.start("delete_person", Json{{"person_id", "p-5"}});
  r.answer(0, "allow");
  ASSERT_TRUE(pending.get());
  EXPECT_EQ(r.undo(operation_id(kOwner, kRun, "delete_person", Json{{"person_id", "p-5"}})),
            std::unexpected(std::string(kNoUndoText)));

  r.trusted->store(true);
  ASSERT_TRUE(r.call("update_person", Json{{"person_id", "p-6"}}));
  std::string operation = r.run_receipts().at(0)["operation"];
  std::string long_text;
  for (int i = 0; i < 301; ++i) long_text += "é";
  r.endpoint.undo_result = {{"content", Json::array({Json{{"type", "text"}, {"text", long_text}}})}, {"isError", true}};
  auto failed = r.undo(operation);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), long_text.substr(0, 600)) << "300 characters, not bytes";
  r.endpoint.undo_result = nullptr;
  EXPECT_TRUE(r.undo(operation)) << "the failed undo was not recorded";
  EXPECT_EQ(r.endpoint.count("undo_contact_change"), 2);
}

}  // namespace
}  // namespace ostrel::ostrel_tools
