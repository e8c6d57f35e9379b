// Desktop data actions and the archive sync driven through the command
// harness as the interface drives them: the real back end, the real worker
// and a fake account service answering the tool endpoint and the archive.
#include <gtest/gtest.h>

#include <mutex>

#include "desktop/data/tests/signed_in_harness.h"

namespace ostrel::ostrel_data {
namespace {

using json::Json;
using ostrel::testing::TempFolder;
using namespace testing;

constexpr char kPerson[] = "8a1d2c3b-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// Answers tool calls with the person of the arguments; the first `bad_ids`
// replies name another request.
struct ToolEndpoint {
  std::mutex lock;
  int bad_ids = 0;
  Service::Response answer(const Service::Request& request) {
    Json call = Json::parse(request.body);
    std::lock_guard hold(lock);
    Json id = bad_ids-- > 0 ? Json("another") : call["id"];
    Json person = {{"id", call["params"]["arguments"].value("person_id", kPerson)}};
    Json reply = {{"jsonrpc", "2.0"},
                  {"id", id},
                  {"result", {{"content", Json::array()}, {"structuredContent", {{"person", person}}}}}};
    return {.status = 200, .body = json::dump(reply)};
  }
};

TEST(DataActionRoad, AFinishedActionReplaysItsResultAndIsNeverSentTwice) {
  TempFolder data{"store"};
  Service service;
  ToolEndpoint endpoint;
  endpoint.bad_ids = 1;
  service.on("POST", "/api/mcp", [&](const Service::Request& r) { return endpoint.answer(r); });

  Json fields = {{"person_id", kPerson}, {"notes", "met at the lake"}};
  auto prepared = run_signed_in(data.path(), service, {
                                                        command("prepare_desktop_action",
                                                                {{"expectedOwner", kOwner},
                                                                 {"tool", "update_person"},
                                                                 {"args", fields}}),
                                                        command("prepare_desktop_action",
                                                                {{"expectedOwner", kOwner},
                                                                 {"tool", "update_person"},
                                                                 {"args", {{"person_id", kPerson}, {"tier", "VIP"}}}}),
                                                        command("prepare_desktop_action",
                                                                {{"expectedOwner", "owner-2"},
                                                                 {"tool", "update_person"},
                                                                 {"args", fields}}),
                                                    });
  ASSERT_EQ(prepared.size(), 3u);
  ASSERT_TRUE(prepared[0].contains("ok")) << prepared[0];
  std::string operation = prepared[0]["ok"]["id"].get<std::string>();
  EXPECT_EQ(prepared[0]["ok"], Json({{"owner", kOwner}, {"id", operation}, {"tool", "update_person"}, {"args", fields}}));
  EXPECT_EQ(prepared[1], Json({{"error", "Invalid contact priority"}}));
  EXPECT_EQ(prepared[2], Json({{"error", "Ostrel account changed"}}));

  Json execute = command("execute_desktop_action", {{"expectedOwner", kOwner}, {"operation", operation}});
  auto executed = run_signed_in(data.path(), service, {execute, execute, execute,
                                                     command("desktop_saved_actions", {{"expectedOwner", kOwner}})});
  ASSERT_EQ(executed.size(), 4u);
  // The first reply answered another request: not trusted, nothing recorded.
  EXPECT_EQ(executed[0], Json({{"error", "Ostrel did not confirm the request; retry the same saved action"}}));
  ASSERT_TRUE(executed[1].contains("ok")) << executed[1];
  EXPECT_EQ(executed[1]["ok"]["structuredContent"]["person"]["id"], kPerson);
  EXPECT_EQ(executed[2], executed[1]) << "the recorded result is replayed";
  ASSERT_TRUE(executed[3].contains("ok")) << executed[3];

  auto calls = service.requests_to("POST", "/api/mcp");
  ASSERT_EQ(calls.size(), 2u) << "one failed attempt and one call; the replay sends nothing";
  for (const auto& call : calls) {
    Json body = Json::parse(call.body);
    EXPECT_EQ(body["id"], operation);
    EXPECT_EQ(body["method"], "tools/call");
    EXPECT_EQ(body["params"]["name"], "update_person");
    EXPECT_EQ(body["params"]["arguments"]["request_id"], operation);
    EXPECT_EQ(call.header("authorization"), "Bearer tools-access");
    EXPECT_EQ(call.header("mcp-protocol-version"), "2025-03-26");
  }
}

TEST(DataActionRoad, RecordSearchesPickTheirToolAndRefuseOddRequestsBeforeSending) {
  TempFolder data{"store"};
  Service service;
  ToolEndpoint endpoint;
  service.on("POST", "/api/mcp", [&](const Service::Request& r) { return endpoint.answer(r); });
  auto search = [](const char* kind, std::string query) {
    return command("desktop_find_records", {{"expectedOwner", kOwner}, {"kind", kind}, {"query", std::move(query)}});
  };
  std::string two_byte_letters;
  for (int i = 0; i < 101; ++i) two_byte_letters += "\xc3\xa9";
  auto out = run_signed_in(data.path(), service, {search("People", "ada"), search("people", two_byte_letters),
                                                search("events", std::string(200, 'a')), search("people", "")});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], Json({{"error", "Unsupported search"}}));
  EXPECT_EQ(out[1], Json({{"error", "Shorten the search"}}));
  EXPECT_TRUE(out[2].contains("ok")) << out[2];
  EXPECT_TRUE(out[3].contains("ok")) << out[3];
  auto calls = service.requests_to("POST", "/api/mcp");
  ASSERT_EQ(calls.size(), 2u);
  Json events = Json::parse(calls[0].body)["params"];
  EXPECT_EQ(events, Json({{"name", "get_events"},
                          {"arguments", {{"query", std::string(200, 'a')}, {"range", "all"}, {"limit", 30}}}}));
  Json people = Json::parse(calls[1].body)["params"];
  EXPECT_EQ(people, Json({{"name", "get_people"}, {"arguments", {{"query", ""}, {"limit", 30}}}}));
}

Json life_export(const std::string& owner, const std::string& exported_at) {
  return {{"owner_id", owner},          {"format", "ostrel.life-graph"}, {"format_version", "3.0"},
          {"exported_at", exported_at}, {"complete", true},             {"unavailable", Json::array()},
          {"collections", {{"people", {{{"id", "p-1"}}, {{"id", "p-2"}}}}}}};
}

TEST(ArchiveSync, StoresTheExportAndAnswersWithTheStatus) {
  TempFolder data{"store"};
  Service service;
  std::mutex lock;
  Json next = life_export(kOwner, "2025-03-02T00:00:00Z");
  service.on("GET", "/api/v1/archive", [&](const Service::Request&) {
    std::lock_guard hold(lock);
    return Service::Response{.status = 200, .body = json::dump(next)};
  });
  Json sync = command("sync_desktop_archive", {{"expectedOwner", kOwner}});
  Json status = command("desktop_archive_status", {{"expectedOwner", kOwner}});
  auto out = run_signed_in(data.path(), service, {sync, sync, status,
                                                command("desktop_archive_rows", {{"expectedOwner", kOwner},
                                                                                 {"collection", "people"},
                                                                                 {"offset", 1}})});
  ASSERT_EQ(out.size(), 4u);
  ASSERT_TRUE(out[0].contains("ok")) << out[0];
  EXPECT_EQ(out[1], out[0]) << "the same export twice gives the same status";
  EXPECT_EQ(out[2], out[0]);
  EXPECT_NE(json::dump(out[0]).find("2025-03-02T00:00:00Z"), std::string::npos) << out[0];
  ASSERT_TRUE(out[3].contains("ok")) << out[3];
  EXPECT_NE(json::dump(out[3]).find("p-2"), std::string::npos) << out[3];

  {
    std::lock_guard hold(lock);
    next = life_export(kOwner, "2025-03-01T00:00:00Z");
  }
  auto older = run_signed_in(data.path(), service, {sync, status});
  ASSERT_EQ(older.size(), 2u);
  EXPECT_EQ(older[0], Json({{"error", "Local storage operation failed; saved data was preserved"}}));
  EXPECT_EQ(older[1], out[0]) << "an older export leaves the store as it was";

  {
    std::lock_guard hold(lock);
    next = life_export("owner-2", "2025-03-09T00:00:00Z");
  }
  auto foreign = run_signed_in(data.path(), service, {sync});
  ASSERT_EQ(foreign.size(), 1u);
  EXPECT_EQ(foreign[0], Json({{"error", "Archive account did not match"}}));
  for (const auto& request : service.requests_to("GET", "/api/v1/archive")) {
    EXPECT_EQ(request.header("authorization"), "Bearer archive-access");
  }
}

}  // namespace
}  // namespace ostrel::ostrel_data
