// A whole agent turn that writes through the data tool bridge, driven through
// the command harness as the web interface drives it: the real worker keeps
// the saved writes, the fake account service answers the owner's tool
// endpoint, and the scripted runtime on the program's search list starts the
// bridge's tool server from its session's `mcpServers` and calls it with the
// Model Context Protocol SDK's client, as a runtime does.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/account/grants.h"
#include "desktop/account/slots.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/assistant/ostrel_tools/cloud_rpc.h"
#include "desktop/sign_in/tests/harness_session.h"
#include "testing/acp_peer.h"
#include "testing/fake_account_service.h"
#include "testing/setup_skip.h"

namespace ostrel::ostrel_tools {
namespace {

namespace fs = std::filesystem;
using json::Json;
using ostrel::sign_in_testing::HarnessSession;
using ostrel::testing::AcpPeer;
using Service = ostrel::testing::FakeAccountService;

constexpr char kOwner[] = "owner-1";
constexpr char kEndpoint[] = "/api/mcp/personal";
constexpr char kTurnEvent[] = "ostrel-agent-turn";

Json tool(const std::string& name, Json annotations) {
  return {{"name", name}, {"description", name}, {"inputSchema", {{"type", "object"}}}, {"annotations", annotations}};
}

// The owner's tool endpoint: the catalogue, and every call answered with the
// person of its arguments and a change id.
// The first `failures` calls are answered as failed tool calls; while
// `offers_update` is false the catalogue lacks "update_person".
struct ToolEndpoint {
  std::mutex lock;
  std::vector<Json> calls;  // the params of each tools/call
  int failures = 0;
  bool offers_update = true;

  Service::Response answer(const Service::Request& request) {
    Json call = Json::parse(request.body);
    Json result;
    std::lock_guard hold(lock);
    if (call["method"] == "tools/list") {
      result = {{"tools", Json::array({tool("get_people", {{"readOnlyHint", true}}),
                                       tool("delete_person", {{"destructiveHint", true}})})}};
      if (offers_update) result["tools"].push_back(tool("update_person", {{"destructiveHint", false}}));
    } else if (failures > 0) {
      --failures;
      calls.push_back(call["params"]);
      result = {{"content", Json::array({Json{{"type", "text"}, {"text", "Service busy"}}})}, {"isError", true}};
    } else {
      calls.push_back(call["params"]);
      std::string person = call["params"]["arguments"].value("person_id", "");
      Json change = {{"person", person}, {"change_id", "chg-" + person}, {"tool", call["params"]["name"]}};
      result = {{"content", Json::array({Json{{"type", "text"}, {"text", json::dump(change)}}})},
                {"structuredContent", change}};
    }
    return Service::json(200, {{"jsonrpc", "2.0"}, {"id", call["id"]}, {"result", result}});
  }
  void set(int failing, bool offering) {
    std::lock_guard hold(lock);
    failures = failing;
    offers_update = offering;
  }
  std::vector<Json> received() {
    std::lock_guard hold(lock);
    return calls;
  }
};

Json keyring(const std::string& slot, const ostrel_account::Session& session) {
  return {{"keyring",
           {{"service", "app.ostrel.desktop.ostrel-account"},
            {"account", slot},
            {"secret", std::string(ostrel_account::write_session(session).text())}}}};
}

bool sdk_installed() {
  return fs::exists(fs::path(OSTREL_SOURCE_DIR) / "resources/browser-tools/node_modules/@modelcontextprotocol/sdk");
}

class BridgeRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!AcpPeer::available() || !sdk_installed()) OSTREL_SKIP_UNLESS_SET_UP() << "Node.js or the Node.js packages are missing";
    service.on("POST", kEndpoint, [this](const Service::Request& r) { return endpoint.answer(r); });
    h.emplace(std::vector<std::string>{"--account-service", service.issuer()});
    // The runtimes are found in the .local/bin of the harness's home folder.
    fs::path bin = h->data() / ".local" / "bin";
    fs::create_directories(bin);
    fs::copy_file(peer.bin() / "claude-agent-acp", bin / "claude-agent-acp");

    using ostrel_account::testing::session_for;
    auto expires = ostrel_account::now() + 3600;
    for (const Json& line :
         {keyring("ostrel-user", session_for(kOwner, service.issuer() + "/api/v1", {"desktop.session"}, expires)),
          keyring("ostrel-qa", session_for(kOwner, service.issuer() + kEndpoint,
                                           ostrel_account::scope_words(
                                               "openid email context.read context.write context.delete offline_access"),
                                           expires, "qa-access"))}) {
      h->send(line);
      ASSERT_EQ(h->answer(), Json({{"ok", nullptr}}));
    }
  }

  std::string start(Json changes) {
    Json args = {{"expectedOwner", kOwner}, {"runtimeId", "claude"}, {"question", "Tidy my contacts"},
                 {"sections", Json::array()}, {"history", Json::array()}, {"mode", "agent"}, {"dataTools", true}};
    args.update(changes);
    Json answer = h->call("start_ostrel_turn", args);
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    return answer.value("ok", Json("")).get<std::string>();
  }

  // This run's next event of `phase` (with `text` when given), or its final
  // event when that comes first.
  Json next_event(const std::string& run, const std::string& phase, const std::string& text = "") {
    Json line = h->until([&](const Json& l) {
      if (!l.contains("event") || l["event"] != kTurnEvent || l["payload"]["runId"] != run) return false;
      const Json& seen = l["payload"]["phase"];
      if (seen == phase) return text.empty() || l["payload"].value("text", "") == text;
      return seen == "done" || seen == "error" || seen == "storage_error";
    });
    return line.is_null() ? line : line["payload"];
  }

  std::vector<Json> peer_calls() {
    std::vector<Json> calls;
    std::ifstream in(peer.dir() / "mcp.jsonl");
    for (std::string line; std::getline(in, line);) calls.push_back(Json::parse(line));
    return calls;
  }

  Service service;
  ToolEndpoint endpoint;
  AcpPeer peer{"bridge-road-peer"};
  std::optional<HarnessSession> h;
};

Json mcp_step(const std::string& name, Json arguments) {
  return {{"mcp", {{"server", "ostrel_data"}, {"tool", name}, {"arguments", std::move(arguments)}, {"say", true}}}};
}

TEST_F(BridgeRoad, AReviewedWriteWaitsForTheOwnerAndATrustedEditEndsTheAnswerWithItsReceipt) {
  peer.scenario({{"turns",
                  {{mcp_step("delete_person", {{"person_id", "p-1"}}), {{"chunk", "\n"}},
                    mcp_step("update_person", {{"person_id", "p-2"}, {"notes", "met at the lake"}}),
                    {{"stop", "end_turn"}}}}}});
  std::string run = start({{"trustedEdits", true}});
  ASSERT_FALSE(run.empty());

  // The destructive write asks the owner; nothing is sent before the answer.
  Json asked = next_event(run, "permission");
  ASSERT_EQ(asked["phase"], "permission") << asked.dump();
  std::string request_id = asked["permission"]["requestId"];
  EXPECT_TRUE(request_id.starts_with("browser:")) << request_id;
  EXPECT_TRUE(endpoint.received().empty());
  EXPECT_EQ(h->call("answer_ostrel_permission",
                    {{"expectedOwner", kOwner}, {"runId", run}, {"requestId", request_id}, {"optionId", "allow"}}),
            Json({{"ok", nullptr}}));

  // The trusted edit goes on without asking, and says so.
  Json activity = next_event(run, "activity", "Trusted edit: saving update person without review");
  ASSERT_EQ(activity["phase"], "activity") << activity.dump();

  Json done = next_event(run, "done");
  ASSERT_EQ(done["phase"], "done") << done.dump();
  std::vector<Json> sent = endpoint.received();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["name"], "delete_person");
  EXPECT_EQ(sent[1]["name"], "update_person");
  EXPECT_EQ(sent[1]["arguments"]["notes"], "met at the lake");
  std::string operation = sent[1]["arguments"]["request_id"];
  EXPECT_EQ(operation.size(), 36u) << "each write carries its operation id";

  // The runtime saw both results; the answer ends with the edit's receipt.
  std::vector<Json> calls = peer_calls();
  ASSERT_EQ(calls.size(), 2u);
  for (const Json& call : calls) EXPECT_FALSE(call["result"].value("isError", false)) << call.dump();
  std::string text = done["text"];
  EXPECT_NE(text.find(R"("change_id":"chg-p-1")"), std::string::npos) << text;
  auto block = text.find("```ostrel-edit\n");
  ASSERT_NE(block, std::string::npos) << text;
  Json receipt = Json::parse(text.substr(block + 15, text.find("\n```", block + 15) - block - 15));
  EXPECT_EQ(receipt["tool"], "update_person");
  EXPECT_EQ(receipt["operation"], operation);
  EXPECT_EQ(receipt["trusted"], true);
}

TEST_F(BridgeRoad, ADeniedWriteIsNeverSentAndTheRuntimeIsToldNotToRetry) {
  peer.scenario({{"turns", {{mcp_step("delete_person", {{"person_id", "p-1"}}), {{"stop", "end_turn"}}}}}});
  std::string run = start(Json::object());
  Json asked = next_event(run, "permission");
  ASSERT_EQ(asked["phase"], "permission") << asked.dump();
  EXPECT_EQ(h->call("answer_ostrel_permission", {{"expectedOwner", kOwner},
                                                 {"runId", run},
                                                 {"requestId", asked["permission"]["requestId"]},
                                                 {"optionId", "deny"}}),
            Json({{"ok", nullptr}}));
  Json done = next_event(run, "done");
  ASSERT_EQ(done["phase"], "done") << done.dump();
  EXPECT_TRUE(endpoint.received().empty());
  std::vector<Json> calls = peer_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["result"]["isError"], true);
  EXPECT_NE(done["text"].get<std::string>().find("was not approved"), std::string::npos) << done.dump();
  EXPECT_EQ(done["text"].get<std::string>().find("```ostrel-edit"), std::string::npos) << "a denial has no receipt";
}

TEST_F(BridgeRoad, AWriteTheServiceFailedStaysSavedAndRunsAgainOnlyWhileTheCatalogueOffersIt) {
  endpoint.set(2, true);
  peer.scenario({{"turns",
                  {{mcp_step("update_person", {{"person_id", "p-1"}}),
                    mcp_step("update_person", {{"person_id", "p-2"}}), {{"stop", "end_turn"}}}}}});
  std::string run = start({{"trustedEdits", true}});
  Json done = next_event(run, "done");
  ASSERT_EQ(done["phase"], "done") << done.dump();
  std::vector<Json> sent = endpoint.received();
  ASSERT_EQ(sent.size(), 2u);
  for (const Json& call : peer_calls()) EXPECT_EQ(call["result"]["isError"], true) << call.dump();

  auto execute = [&](const Json& call) {
    return h->call("execute_desktop_action",
                   {{"expectedOwner", kOwner}, {"operation", call["arguments"]["request_id"]}});
  };
  Json again = execute(sent[0]);
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  EXPECT_EQ(again["ok"]["structuredContent"]["change_id"], "chg-p-1");
  EXPECT_EQ(execute(sent[0]), again) << "now finished, it replays its result";

  endpoint.set(0, false);
  EXPECT_EQ(execute(sent[1]), Json({{"error", kNotInCatalogText}}));
  sent = endpoint.received();
  ASSERT_EQ(sent.size(), 3u) << "one more call, for the write the catalogue still offered";
  EXPECT_EQ(sent[2]["name"], "update_person");
  EXPECT_EQ(sent[2]["arguments"]["person_id"], "p-1");
}

}  // namespace
}  // namespace ostrel::ostrel_tools
