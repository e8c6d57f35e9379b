// The people tools in whole agent turns, driven through the command harness
// as the web interface drives them: the program's own states and tool
// families, the real worker holding the owner's contacts, a Messages
// database under the harness's home folder, and the scripted runtime calling
// the bridge's tool server with the Model Context Protocol SDK's client.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/data/tests/signed_in_harness.h"
#include "desktop/people/last_contact/message_search.h"
#include "desktop/sign_in/tests/harness_session.h"
#include "testing/acp_peer.h"
#include "testing/messages_fixtures.h"
#include "testing/setup_skip.h"

namespace ostrel::last_contact {
namespace {

using namespace ostrel_data::testing;
using ostrel::sign_in_testing::HarnessSession;
using ostrel::testing::AcpPeer;

constexpr char kEndpoint[] = "/api/mcp/personal";
constexpr char kTurnEvent[] = "ostrel-agent-turn";
constexpr char kAda[] = "8a1d2c3b-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr char kAdaPhone[] = "+15550100";
// Seconds since 2001 in the Messages database, and the same moment in Unix time.
constexpr std::int64_t kMessageDate = 700'000'000;
constexpr std::int64_t kMessageUnix = kMessageDate + 978'307'200;

bool sdk_installed() {
  return fs::exists(fs::path(OSTREL_SOURCE_DIR) / "resources/browser-tools/node_modules/@modelcontextprotocol/sdk");
}

Json mcp_step(const std::string& name, Json arguments) {
  return {{"mcp", {{"server", "ostrel_data"}, {"tool", name}, {"arguments", std::move(arguments)}, {"say", true}}}};
}

// The JSON a tool result carries in its text, or the text itself.
Json result_value(const Json& call) {
  const Json& content = call["result"]["content"];
  if (!content.is_array() || content.empty()) return Json();
  std::string text = content[0].value("text", "");
  auto parsed = json::parse_strict(text);
  return parsed ? *parsed : Json(text);
}

class PeopleRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!AcpPeer::available() || !sdk_installed()) OSTREL_SKIP_UNLESS_SET_UP() << "Node.js or the Node.js packages are missing";
    // The owner's cloud catalogue is empty: only the program's own tools are listed.
    service.on("POST", kEndpoint, [](const Service::Request& r) {
      Json call = Json::parse(r.body);
      return Service::json(200, {{"jsonrpc", "2.0"}, {"id", call["id"]}, {"result", {{"tools", Json::array()}}}});
    });
    h.emplace(std::vector<std::string>{"--account-service", service.issuer()});
    fs::path bin = h->data() / ".local" / "bin";
    fs::create_directories(bin);
    fs::copy_file(peer.bin() / "claude-agent-acp", bin / "claude-agent-acp");

    using ostrel_account::testing::session_for;
    std::vector<Json> lines = signed_in(service);
    lines.push_back(keyring("ostrel-qa", session_for(kOwner, service.issuer() + kEndpoint,
                                                     ostrel_account::scope_words("openid email context.read "
                                                                                 "context.write offline_access"),
                                                     ostrel_account::now() + 3600, "qa-access")));
    for (const Json& line : lines) {
      h->send(line);
      ASSERT_EQ(h->answer(), Json({{"ok", nullptr}}));
    }
    // The contacts a finished sync leaves in the mirror: Ada with her phone,
    // and two people sharing a family name.
    for (Json person : {Json{{"id", kAda}, {"name", "Ada Lovelace"},
                             {"communication_handles", Json::array({std::string("phone:") + kAdaPhone})}},
                        Json{{"id", "p-annika"}, {"name", "Annika Lund"}}, Json{{"id", "p-bo"}, {"name", "Bo Lund"}}}) {
      Json reply = worker(h->data(), {{"command", "contact_upsert"}, {"person", person}});
      ASSERT_FALSE(reply.is_null());
    }
  }

  void set_access(const std::string& source, const std::string& mode) {
    Json answer = h->call("interaction_sync_configure", {{"source", source}, {"accessMode", mode}, {"enabled", false}});
    ASSERT_EQ(answer, Json({{"ok", nullptr}})) << answer.dump();
  }

  std::string start() {
    Json args = {{"expectedOwner", kOwner}, {"runtimeId", "claude"}, {"question", "When did I last talk to Ada?"},
                 {"sections", Json::array()}, {"history", Json::array()}, {"mode", "agent"}, {"dataTools", true}};
    Json answer = h->call("start_ostrel_turn", args);
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    return answer.value("ok", Json("")).get<std::string>();
  }

  Json next_event(const std::string& run, const std::string& phase) {
    Json line = h->until([&](const Json& l) {
      if (!l.contains("event") || l["event"] != kTurnEvent || l["payload"]["runId"] != run) return false;
      const Json& seen = l["payload"]["phase"];
      return seen == phase || seen == "done" || seen == "error" || seen == "storage_error";
    });
    return line.is_null() ? line : line["payload"];
  }

  // Runs one turn of `steps` to its end; the runtime's tool calls with their results.
  std::vector<Json> turn(std::vector<Json> steps) {
    steps.push_back({{"stop", "end_turn"}});
    peer.scenario({{"turns", Json::array({steps})}});
    std::string run = start();
    Json done = next_event(run, "done");
    if (done["phase"] != "done") ADD_FAILURE() << done.dump() << h->finish();
    return peer_calls();
  }

  std::vector<Json> peer_calls() {
    std::vector<Json> calls;
    std::ifstream in(peer.dir() / "mcp.jsonl");
    for (std::string line; std::getline(in, line);) calls.push_back(Json::parse(line));
    return calls;
  }

  Service service;
  AcpPeer peer{"people-road-peer"};
  std::optional<HarnessSession> h;
};

TEST_F(PeopleRoad, LastContactFindsAPersonByNameAndHandleAndAsksBackWhenANameIsShared) {
  ostrel::testing::MessagesFixture messages(h->data());
  auto chat = messages.direct_chat(messages.handle(kAdaPhone));
  messages.message(chat, {.text = "see you", .from_me = 0, .date = kMessageDate});
  set_access("messages", "read_only");

  std::vector<Json> calls = turn({mcp_step("local_last_contact", {{"person_or_handle", "Ada Lovelace"}}),
                                  mcp_step("local_last_contact", {{"person_or_handle", kAdaPhone}}),
                                  mcp_step("local_last_contact", {{"person_or_handle", "Lund"}})});
  ASSERT_EQ(calls.size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    Json found = result_value(calls[i]);
    ASSERT_EQ(found["status"], "ok") << calls[i].dump();
    EXPECT_EQ(found["subject"]["personId"], kAda);
    ASSERT_FALSE(found["channels"].empty()) << found.dump();
    const Json& channel = found["channels"][0];
    EXPECT_EQ(channel["source"], "messages");
    EXPECT_EQ(channel["basis"], "local_database");
    EXPECT_EQ(channel["lastInboundAt"], kMessageUnix);
    EXPECT_EQ(channel["lastOutboundAt"], nullptr);
    EXPECT_EQ(found["offApps"].size(), 4u) << "every other app is off";
    EXPECT_EQ(found.dump().find("see you"), std::string::npos) << "no message text";
  }
  Json shared = result_value(calls[2]);
  EXPECT_EQ(shared["status"], "ambiguous") << calls[2].dump();
  Json ids = Json::array();
  for (const Json& candidate : shared["candidates"]) ids.push_back(candidate["personId"]);
  EXPECT_EQ(ids, Json::array({"p-annika", "p-bo"}));
}

TEST_F(PeopleRoad, AnUnreadableDatabaseFallsBackToTheSavedSnapshotByPersonId) {
  // Messages is allowed, but its database cannot be opened.
  fs::create_directories(h->data() / "Library/Messages");
  std::ofstream(h->data() / "Library/Messages/chat.db") << "not a database";
  set_access("messages", "read_only");
  // The saved 30-day read holds Ada's number and a 316-byte address, whose
  // key is longer than the contact matcher takes.
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count();
  const std::int64_t sent = now - 3'600;
  auto row = [&](const std::string& peer) {
    std::time_t at = sent;
    std::tm utc{};
    gmtime_r(&at, &utc);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &utc);
    return Json{{"peer", peer}, {"name", peer.substr(0, 20)}, {"lastAt", sent}, {"sent", 1}, {"received", 0},
                {"lastOutboundAt", sent},
                {"days", {{{"day", day}, {"in", false}, {"out", true}, {"firstInAt", nullptr}, {"firstOutAt", sent}}}}};
  };
  const std::string long_address = std::string(304, 'a') + "@example.com";
  ASSERT_EQ(long_address.size(), 316u);
  Json snapshot = {{"schemaVersion", 2}, {"source", "messages"}, {"checkedAt", now - 60}, {"windowDays", 30},
                   {"partial", false}, {"rows", {row(long_address), row(kAdaPhone)}}};
  ASSERT_FALSE(worker(h->data(), {{"command", "save_source_snapshot"}, {"snapshot", snapshot}}).is_null());

  // Named by a word that alone finds nobody: the id decides.
  std::vector<Json> calls =
      turn({mcp_step("local_last_contact", {{"person_or_handle", "Lovelace A."}, {"person_id", kAda}})});
  ASSERT_EQ(calls.size(), 1u);
  Json found = result_value(calls[0]);
  ASSERT_EQ(found["status"], "ok") << calls[0].dump();
  EXPECT_EQ(found["subject"]["personId"], kAda);
  ASSERT_EQ(found["channels"].size(), 1u) << found.dump();
  const Json& channel = found["channels"][0];
  EXPECT_EQ(channel["source"], "messages");
  EXPECT_EQ(channel["basis"], "saved_snapshot");
  EXPECT_EQ(channel["lastOutboundAt"], sent);
  EXPECT_EQ(channel["lastInboundAt"], nullptr);
}

TEST_F(PeopleRoad, WithEveryAppOffNothingIsReadAndAllFiveAreNamedOff) {
  // A Messages database that would fail if it were opened.
  fs::create_directories(h->data() / "Library/Messages");
  std::ofstream(h->data() / "Library/Messages/chat.db") << "not a database";
  std::vector<Json> calls = turn({mcp_step("local_last_contact", {{"person_or_handle", "Ada Lovelace"}})});
  ASSERT_EQ(calls.size(), 1u);
  Json found = result_value(calls[0]);
  ASSERT_EQ(found["status"], "ok") << calls[0].dump();
  EXPECT_TRUE(found["channels"].empty());
  ASSERT_EQ(found["apps"].size(), 5u);
  for (const Json& app : found["apps"]) EXPECT_EQ(app["status"], "off") << app.dump();
  EXPECT_EQ(found["offApps"].size(), 5u);
}

TEST_F(PeopleRoad, ADeniedSearchOpensNoDatabase) {
  // Opening this file would fail the search with its own text, before or
  // instead of the owner's answer.
  fs::create_directories(h->data() / "Library/Messages");
  std::ofstream(h->data() / "Library/Messages/chat.db") << "not a database";
  set_access("messages", "read_only");
  peer.scenario({{"turns", Json::array({Json::array({mcp_step("local_search_messages", {{"query", "dinner"}}),
                                                      Json{{"stop", "end_turn"}}})})}});
  std::string run = start();
  Json asked = next_event(run, "permission");
  ASSERT_EQ(asked["phase"], "permission") << asked.dump();
  EXPECT_EQ(h->call("answer_ostrel_permission", {{"expectedOwner", kOwner},
                                                 {"runId", run},
                                                 {"requestId", asked["permission"]["requestId"]},
                                                 {"optionId", "deny"}}),
            Json({{"ok", nullptr}}));
  Json done = next_event(run, "done");
  ASSERT_EQ(done["phase"], "done") << done.dump();
  std::vector<Json> calls = peer_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["result"]["isError"], true) << calls[0].dump();
  EXPECT_EQ(result_value(calls[0]), Json(kNotApprovedText)) << calls[0].dump();
}

}  // namespace
}  // namespace ostrel::last_contact
