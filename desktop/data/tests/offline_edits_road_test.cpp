// One life cycle of offline contact edits through the command harness, the
// real worker and a fake account service: queue and merge, a sync that meets
// a conflict, a refusal and a confirmation, then needs-access, the refused
// change to a failed edit, retry, resolve and discard, with the change
// events in the order they were sent.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "desktop/data/tests/signed_in_harness.h"

namespace ostrel::offline_edits {
namespace {

using json::Json;
using ostrel::testing::TempFolder;
using namespace ostrel::ostrel_data::testing;

constexpr char kApplied[] = "0a0a0a0a-0000-4000-8000-00000000000a";
constexpr char kConflict[] = "0b0b0b0b-0000-4000-8000-00000000000b";
constexpr char kRefused[] = "0c0c0c0c-0000-4000-8000-00000000000c";
constexpr char kNeedsAccess[] = "0d0d0d0d-0000-4000-8000-00000000000d";

struct Run {
  std::vector<Json> answers;
  std::vector<Json> events;
};

Run split(const std::vector<Json>& lines) {
  Run run;
  for (const auto& line : lines) (line.contains("event") ? run.events : run.answers).push_back(line);
  return run;
}

Json queue(const char* record, Json base, Json changes) {
  return command("queue_offline_edit", {{"expectedOwner", kOwner}, {"kind", "contact"}, {"record", record},
                                        {"base", std::move(base)}, {"changes", std::move(changes)}});
}
Json by_id(const char* name, const std::string& id, Json extra = Json::object()) {
  Json args = {{"expectedOwner", kOwner}, {"id", id}};
  args.update(extra);
  return command(name, args);
}
Json changed(Json counts) { return {{"event", "ostrel-offline-edits-changed"}, {"payload", {{"counts", counts}, {"owner", kOwner}}}}; }
Json changed() { return {{"event", "ostrel-offline-edits-changed"}, {"payload", {{"owner", kOwner}}}}; }

// The service's contacts and its answers to `update_person`.
struct Contacts {
  std::mutex lock;
  std::map<std::string, Json> people;
  Service::Response read(const std::string& record) {
    std::lock_guard hold(lock);
    Json person = people.at(record);
    return {.status = 200, .body = json::dump(Json{{"owner_id", kOwner}, {"person", person}})};
  }
  Service::Response tool(const Service::Request& request) {
    Json call = Json::parse(request.body);
    std::string record = call["params"]["arguments"]["person_id"];
    if (record == kNeedsAccess) return {.status = 403, .body = R"({"error":"forbidden"})"};
    Json structured = {{"person", {{"id", record}}}};
    Json result = {{"content", Json::array()}, {"structuredContent", structured}};
    if (record == kRefused) result["isError"] = true;
    return {.status = 200, .body = json::dump(Json{{"jsonrpc", "2.0"}, {"id", call["id"]}, {"result", result}})};
  }
};

std::string outcome_of(const Json& sync, const std::string& id) {
  for (const auto& item : sync["ok"]["results"]) {
    if (item["id"] == id) return item["outcome"];
  }
  return "(not handled)";
}

TEST(OfflineEditRoad, QueueSyncRetryResolveAndDiscardWithTheirEventsInOrder) {
  TempFolder data{"store"};
  // The service's handlers reach into the contacts: it goes first, its
  // serving threads joined, before they do.
  Contacts contacts;
  Service service;
  contacts.people = {
      {kApplied, {{"id", kApplied}, {"name", "Ann"}, {"notes", "old"}}},
      {kConflict, {{"id", kConflict}, {"notes", "theirs"}}},
      {kRefused, {{"id", kRefused}, {"notes", "old"}}},
      {kNeedsAccess, {{"id", kNeedsAccess}, {"notes", "old"}}},
  };
  for (const char* record : {kApplied, kConflict, kRefused, kNeedsAccess}) {
    std::string r = record;
    service.on("GET", std::string("/api/v1/desktop/contacts/") + record,
               [&contacts, r](const Service::Request&) { return contacts.read(r); });
  }
  service.on("POST", "/api/mcp", [&](const Service::Request& r) { return contacts.tool(r); });
  Json sync = command("sync_offline_edits", {{"expectedOwner", kOwner}});

  auto first = split(run_signed_in(data.path(), service,
                                   {
                                       queue(kApplied, {{"notes", "old"}}, {{"notes", "new"}}),
                                       queue(kApplied, {{"name", "Ann"}}, {{"name", "Anna"}}),
                                       queue(kConflict, {{"notes", "old"}}, {{"notes", "mine"}}),
                                       queue(kRefused, {{"notes", "old"}}, {{"notes", "new"}}),
                                       queue(kRefused, {{"notes", "old"}}, {{"notes", "x"}, {"tier", "VIP"}}),
                                       command("list_offline_edits", {{"expectedOwner", kOwner}}),
                                       sync,
                                   }));
  ASSERT_EQ(first.answers.size(), 7u);
  for (std::size_t i = 0; i < 4; ++i) ASSERT_TRUE(first.answers[i].contains("ok")) << i << first.answers[i];
  std::string applied_id = first.answers[0]["ok"]["edit"]["id"];
  EXPECT_EQ(first.answers[1]["ok"]["amended"], true);
  EXPECT_EQ(first.answers[1]["ok"]["edit"]["id"], applied_id) << "merged into the first edit";
  EXPECT_EQ(first.answers[1]["ok"]["edit"]["changes"], Json({{"name", "Anna"}, {"notes", "new"}}));
  std::string conflict_id = first.answers[2]["ok"]["edit"]["id"];
  std::string refused_id = first.answers[3]["ok"]["edit"]["id"];
  EXPECT_EQ(first.answers[4], Json({{"error", "Invalid contact priority"}}));
  EXPECT_EQ(first.answers[5]["ok"]["counts"], Json({{"conflict", 0}, {"failed", 0}, {"pending", 3}}));

  const Json& synced = first.answers[6];
  ASSERT_TRUE(synced.contains("ok")) << synced;
  EXPECT_EQ(outcome_of(synced, applied_id), "applied");
  EXPECT_EQ(outcome_of(synced, conflict_id), "conflict");
  EXPECT_EQ(outcome_of(synced, refused_id), "waiting");
  Json after_sync = {{"conflict", 1}, {"failed", 1}, {"pending", 0}};
  EXPECT_EQ(synced["ok"]["counts"], after_sync);
  EXPECT_EQ(first.events, (std::vector<Json>{changed(), changed(), changed(), changed(), changed(after_sync)}));
  auto calls = service.requests_to("POST", "/api/mcp");
  ASSERT_EQ(calls.size(), 2u) << "the conflict is never sent";
  for (const auto& call : calls) {
    Json body = Json::parse(call.body);
    EXPECT_EQ(body["params"]["name"], "update_person");
    EXPECT_EQ(body["params"]["arguments"]["request_id"], body["id"]);
  }

  auto second = split(run_signed_in(
      data.path(), service,
      {
          queue(kNeedsAccess, {{"notes", "old"}}, {{"notes", "new"}}),
          sync,
          queue(kRefused, {{"notes", "new"}}, {{"notes", "newer"}}),
          by_id("retry_offline_edit", refused_id),
          by_id("resolve_offline_edit", conflict_id, {{"choices", {{"name", {{"value", " "}}}}}}),
          by_id("resolve_offline_edit", conflict_id, {{"choices", {{"notes", "mine"}}}}),
          by_id("resolve_offline_edit", applied_id, {{"choices", {{"notes", "mine"}}}}),
          command("list_offline_edits", {{"expectedOwner", kOwner}, {"kind", "contact"}}),
      }));
  ASSERT_EQ(second.answers.size(), 8u);
  std::string access_id = second.answers[0]["ok"]["edit"]["id"];
  EXPECT_EQ(outcome_of(second.answers[1], access_id), "waiting");
  Json after_access = {{"conflict", 1}, {"failed", 1}, {"pending", 1}};
  EXPECT_EQ(second.answers[1]["ok"]["counts"], after_access);
  EXPECT_EQ(second.answers[2],
            Json({{"error", "This record already has a queued change that was sent or needs review. Resolve it first."}}));
  EXPECT_EQ(second.answers[3], Json({{"ok", {{"owner", kOwner}, {"retry", true}}}}));
  EXPECT_EQ(second.answers[4], Json({{"error", "A title or name is required"}})) << "checked before the worker";
  ASSERT_TRUE(second.answers[5].contains("ok")) << second.answers[5];
  EXPECT_EQ(second.answers[5]["ok"]["edit"]["state"], "pending");
  EXPECT_EQ(second.answers[6], Json({{"error", "This change is no longer waiting for review"}}));
  Json listed = second.answers[7]["ok"];
  EXPECT_EQ(listed["counts"], Json({{"conflict", 0}, {"failed", 0}, {"pending", 3}}));
  for (const auto& edit : listed["edits"]) {
    if (edit["id"] == access_id) {
      EXPECT_EQ(edit["error"], "needs_access");
    }
    if (edit["id"] == refused_id) {
      EXPECT_EQ(edit["error"], nullptr);
    }
  }
  EXPECT_EQ(second.events, (std::vector<Json>{changed(), changed(after_access), changed()}))
      << "queue, sync and resolve; a refused queue, a retry and a refused resolve send none";

  auto third = split(run_signed_in(data.path(), service,
                                   {
                                       by_id("discard_offline_edit", access_id),
                                       by_id("discard_offline_edit", access_id),
                                       by_id("discard_offline_edit", applied_id),
                                   }));
  ASSERT_EQ(third.answers.size(), 3u);
  EXPECT_EQ(third.answers[0], Json({{"ok", {{"discarded", true}, {"owner", kOwner}}}}));
  EXPECT_EQ(third.answers[1], Json({{"error", "Local storage operation failed; saved data was preserved"}}));
  EXPECT_EQ(third.answers[2], Json({{"error", "Local storage operation failed; saved data was preserved"}}));
  EXPECT_EQ(third.events, (std::vector<Json>{changed()}));
}

// An event edit finds its event on the service by date, page by page, with
// the snapshot mark of the first page. The update goes to the calendar
// tools; a tool endpoint that does not answer leaves the edit waiting.
TEST(OfflineEditRoad, AnEventIsFoundAcrossPagesOfItsDate) {
  TempFolder data{"store"};
  Service service;
  constexpr char kEvent[] = "0e0e0e0e-0000-4000-8000-00000000000e";
  service.on("GET", "/api/v1/desktop/events", [&](const Service::Request& request) {
    auto query = request.query_fields();
    Json data = {{"owner_id", kOwner}, {"items", Json::array()}};
    if (query["from"] != "2025-03-07" || query["to"] != "2025-03-07") {
      data["items"] = Json::array();
    } else if (!query.contains("cursor")) {
      data["items"] = {{{"id", "another"}}};
      data["next_cursor"] = "page-2";
      data["as_of"] = "mark-1";
    } else if (query["cursor"] == "page-2" && query["as_of"] == "mark-1") {
      data["items"] = {{{"id", kEvent}, {"title", "Lunch"}, {"event_date", "2025-03-07"}}};
    }
    return Service::Response{.status = 200, .body = json::dump(data)};
  });
  Json queue_event = command("queue_offline_edit",
                             {{"expectedOwner", kOwner}, {"kind", "event"}, {"record", kEvent},
                              {"base", {{"title", "Lunch"}, {"anchor_date", "2025-03-07"}}},
                              {"changes", {{"title", "Long lunch"}}}});
  auto run = split(run_signed_in(data.path(), service,
                                 {queue_event, command("sync_offline_edits", {{"expectedOwner", kOwner}})}));
  ASSERT_EQ(run.answers.size(), 2u);
  ASSERT_TRUE(run.answers[0].contains("ok")) << run.answers[0];
  ASSERT_TRUE(run.answers[1].contains("ok")) << run.answers[1];
  EXPECT_EQ(run.answers[1]["ok"]["results"][0]["outcome"], "waiting");
  EXPECT_EQ(run.answers[1]["ok"]["counts"], Json({{"conflict", 0}, {"failed", 1}, {"pending", 0}}));
  EXPECT_EQ(service.requests_to("GET", "/api/v1/desktop/events").size(), 2u);
  EXPECT_EQ(service.requests_to("POST", "/api/mcp").size(), 1u);
}

}  // namespace
}  // namespace ostrel::offline_edits
