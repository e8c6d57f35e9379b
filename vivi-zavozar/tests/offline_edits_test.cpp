// The offline edit queue through the real worker: queue, replay, coalesce,
// the conflict check against the service's version, resolution, the
// reported outcome and the local patch of the mirrors.
#include <gtest/gtest.h>

#include "worker_session.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;

constexpr std::int64_t kNow = 1'000;

Json op(const char* operation, Json args, std::int64_t now = kNow) {
  return {{"command", "offline_edits"}, {"operation", operation}, {"args", std::move(args)}, {"now", now}};
}

Json queue(const std::string& id, const char* kind, const std::string& record, Json base, Json changes,
           const std::string& request = "r") {
  return op("queue", {{"id", id}, {"request", request}, {"kind", kind}, {"record", record}, {"base", std::move(base)},
                      {"changes", std::move(changes)}});
}

Json check(const std::string& id, Json remote = nullptr, const std::string& request = "r2", std::int64_t now = kNow) {
  Json args{{"id", id}, {"request", request}};
  if (!remote.is_null()) args["remote"] = std::move(remote);
  return op("check", std::move(args), now);
}

Json finish(const std::string& id, const char* outcome, Json extra = Json::object(), std::int64_t now = kNow) {
  extra["id"] = id;
  extra["outcome"] = outcome;
  return op("finish", std::move(extra), now);
}

Json resolve(const std::string& id, Json choices, const std::string& request = "r3") {
  return op("resolve", {{"id", id}, {"request", request}, {"choices", std::move(choices)}});
}

TEST(OfflineEdits, QueueReplayCoalesceCheckResolveAndFinishShowTheEditInTheMirrors) {
  StoreSession session;
  scan_contacts(session, {contact("p1", "Ann", {{"tier", "close"}, {"updated_at", "v1"}})});
  session.result(op("cache_contact", {{"person", contact("p1", "Ann", {{"notes", "old"}})}}));

  // A new edit, then the same request again.
  Json base{{"name", "Ann"}, {"notes", nullptr}, {"updated_at", "v1"}};
  auto queued = session.result(queue("e1", "contact", "p1", base, {{"name", "Anne"}, {"notes", "likes tea"}}));
  EXPECT_EQ(queued["owner"], kOwner);
  const auto& edit = queued["edit"];
  EXPECT_EQ(edit["state"], "pending");
  EXPECT_EQ(edit["changes"], (Json{{"name", "Anne"}, {"notes", "likes tea"}}));
  EXPECT_EQ(edit["createdAt"], kNow);
  EXPECT_FALSE(edit.contains("request"));
  EXPECT_FALSE(edit.contains("sent"));
  EXPECT_EQ(session.result(queue("e1", "contact", "p1", base, {{"name", "Anne"}, {"notes", "likes tea"}}, "other"))["replay"],
            true);
  EXPECT_EQ(session.error(queue("e1", "contact", "p1", base, {{"name", "Anna"}, {"notes", "likes tea"}})), "OperationConflict");

  // A second edit of the record is merged into the untouched first one.
  auto merged = session.result(queue("e2", "contact", "p1", {{"tier", "close"}, {"name", "Anne"}, {"updated_at", "v9"}},
                                     {{"tier", "inner"}, {"name", "Ann"}}));
  EXPECT_EQ(merged["amended"], true);
  EXPECT_EQ(merged["edit"]["id"], "e1");
  EXPECT_EQ(merged["edit"]["changes"], (Json{{"notes", "likes tea"}, {"tier", "inner"}}));
  EXPECT_EQ(merged["edit"]["base"], (Json{{"notes", nullptr}, {"tier", "close"}, {"updated_at", "v1"}}));

  // The service has the note already and another tier: a conflict on tier.
  Json remote{{"name", "Ann"}, {"notes", "likes tea"}, {"tier", "outer"}, {"updated_at", "v2"}};
  auto conflict = session.result(check("e1", remote));
  EXPECT_EQ(conflict, (Json{{"owner", kOwner}, {"outcome", "conflict"}, {"conflicts", {"tier"}}}));
  auto listed = session.result(op("list", Json::object()));
  EXPECT_EQ(listed["counts"], (Json{{"pending", 0}, {"conflict", 1}, {"failed", 0}}));
  EXPECT_EQ(listed["edits"][0]["remote"], (Json{{"notes", "likes tea"}, {"tier", "outer"}, {"updated_at", "v2"}}));
  EXPECT_EQ(session.result(op("due", Json::object()))["edits"], Json::array());

  // The owner keeps their tier; the base now holds the service's values.
  auto resolved = session.result(resolve("e1", {{"tier", "mine"}}));
  EXPECT_EQ(resolved["edit"]["state"], "pending");
  EXPECT_EQ(resolved["edit"]["changes"], (Json{{"tier", "inner"}}));
  EXPECT_EQ(resolved["edit"]["base"], (Json{{"tier", "outer"}, {"updated_at", "v2"}}));
  EXPECT_EQ(resolved["edit"]["forced"], false);

  // Nothing was prepared since the resolution: the check's own request id.
  auto send = session.result(check("e1", remote, "r4"));
  EXPECT_EQ(send, (Json{{"owner", kOwner}, {"outcome", "send"}, {"request", "r4"}, {"kind", "contact"}, {"record", "p1"},
                        {"args", {{"tier", "inner"}, {"expected_updated_at", "v2"}}}}));
  EXPECT_EQ(session.result(check("e1", remote, "r5"))["request"], "r4");
  Json moved = remote;
  moved["updated_at"] = "v3";
  EXPECT_EQ(session.result(check("e1", moved, "r6"))["request"], "r6");

  auto applied = session.result(finish("e1", "applied"));
  EXPECT_EQ(applied["edit"]["state"], "applied");
  EXPECT_EQ(applied["edit"]["attempts"], 3);
  auto row = session.result({{"command", "contacts_rows"}, {"query", ""}, {"offset", 0}})["rows"][0];
  EXPECT_EQ(row, contact("p1", "Ann", {{"tier", "inner"}, {"updated_at", "v1"}}));
  EXPECT_EQ(session.result(op("cached_contact", {{"record", "p1"}}))["cached"]["person"],
            contact("p1", "Ann", {{"notes", "old"}, {"tier", "inner"}}));
  EXPECT_EQ(session.error(finish("e1", "applied")), "OperationConflict");
}

TEST(OfflineEdits, AnAppliedEditPatchesNameAndOnlyFieldsTheMirrorCarries) {
  StoreSession session;
  scan_contacts(session, {contact("p1", "Ann")});
  scan_events(session, {event("ev1", "Lunch", "2024-05-01")});
  session.result(op("cache_contact", {{"person", contact("p1", "Ann")}}));
  session.result(queue("c1", "contact", "p1", {{"name", "Ann"}, {"notes", nullptr}}, {{"name", "Anne"}, {"notes", "tea"}}));
  session.result(queue("v1", "event", "ev1", {{"title", "Lunch"}, {"event_date", "2024-05-01"}, {"anchor_date", "2024-05-01"}},
                       {{"title", "Brunch"}, {"event_date", "2024-05-02"}}));
  session.result(check("c1", {{"name", "Ann"}, {"updated_at", "u1"}}));
  session.result(check("v1", {{"title", "Lunch"}, {"event_date", "2024-05-01T09:00"}}));
  session.result(finish("c1", "applied"));
  session.result(finish("v1", "applied"));

  EXPECT_EQ(session.result({{"command", "contacts_rows"}, {"query", "anne"}, {"offset", 0}})["rows"],
            Json::array({contact("p1", "Anne")}));
  EXPECT_EQ(session.result(op("cached_contact", {{"record", "p1"}}))["cached"]["person"],
            contact("p1", "Anne", {{"notes", "tea"}}));
  auto events = session.result({{"command", "event_history_rows"}, {"query", "brunch"}, {"offset", 0},
                                {"from", "2024-05-02"}, {"to", "2024-05-02"}});
  EXPECT_EQ(events["items"], Json::array({event("ev1", "Brunch", "2024-05-02")}));
}

TEST(OfflineEdits, CheckWithoutAServiceVersionNeedsTheOwnersChoice) {
  StoreSession session;
  session.result(queue("e1", "event", "ev1", {{"title", "A"}, {"event_time", "09:00"}}, {{"title", "B"}, {"event_time", "10:00"}}));
  auto unknown = session.result(check("e1"));
  EXPECT_EQ(unknown["conflicts"], Json::array({"event_time", "title"}));
  auto stored = session.result(op("list", {{"kind", "event"}}))["edits"][0];
  EXPECT_EQ(stored["remote"], nullptr);
  EXPECT_EQ(stored["conflicts"], Json::array({"event_time", "title"}));

  for (const Json& bad : {Json{{"title", "mine"}}, Json{{"title", "MINE"}, {"event_time", "mine"}},
                          Json{{"title", "mine"}, {"event_time", {{"value", "11:00"}}}},
                          Json{{"title", "mine"}, {"event_time", "theirs"}, {"x", "mine"}}}) {
    EXPECT_EQ(session.error(resolve("e1", bad)), "InvalidPage") << bad.dump();
  }
  auto forced = session.result(resolve("e1", {{"title", "mine"}, {"event_time", "theirs"}}));
  EXPECT_EQ(forced["edit"]["forced"], true);
  EXPECT_EQ(forced["edit"]["changes"], (Json{{"title", "B"}}));
  EXPECT_EQ(forced["edit"]["base"], (Json{{"title", "A"}}));
  EXPECT_EQ(session.result(check("e1"))["args"], (Json{{"title", "B"}}));
  EXPECT_EQ(session.error(resolve("e1", {{"title", "mine"}})), "OperationConflict");
}

TEST(OfflineEdits, ResolveWithValuesOrTheirsAndTheChecksThatFinishAnEdit) {
  StoreSession session;
  session.result(queue("e1", "contact", "p1", {{"name", "A"}, {"is_favorite", false}}, {{"name", "B"}, {"is_favorite", true}}));
  Json remote{{"name", "C"}, {"is_favorite", nullptr}, {"updated_at", 5}};
  EXPECT_EQ(session.result(check("e1", remote))["conflicts"], Json::array({"name"}));
  EXPECT_EQ(session.error(resolve("e1", {{"name", {{"value", "D"}, {"x", 1}}}})), "InvalidPage");
  EXPECT_EQ(session.error(resolve("e1", {{"name", {{"value", 5}}}})), "InvalidPage");
  auto valued = session.result(resolve("e1", {{"name", {{"value", "D"}}}}));
  // The untouched favourite change stays; the base loses the non-text version token.
  EXPECT_EQ(valued["edit"]["changes"], (Json{{"is_favorite", true}, {"name", "D"}}));
  EXPECT_EQ(valued["edit"]["base"], (Json{{"is_favorite", false}, {"name", "C"}}));

  session.result(queue("e2", "contact", "p2", {{"tier", nullptr}}, {{"tier", "close"}}));
  EXPECT_EQ(session.result(check("e2", {{"tier", "other"}}))["outcome"], "conflict");
  EXPECT_EQ(session.result(resolve("e2", {{"tier", "theirs"}}))["edit"]["state"], "discarded");

  // Nothing left to send: the service already has the wanted values.
  session.result(queue("e3", "contact", "p3", {{"tier", "close"}}, {{"tier", "normal"}}));
  EXPECT_EQ(session.result(check("e3", {{"name", "x"}})), (Json{{"owner", kOwner}, {"outcome", "applied"}}));

  session.result(queue("e4", "contact", "p4", {{"notes", "a"}}, {{"notes", "b"}}));
  EXPECT_EQ(session.error(finish("e4", "applied")), "Incomplete");
  EXPECT_EQ(session.error(finish("e4", "offline", {{"retry_at", kNow - 1}})), "InvalidPage");
  EXPECT_EQ(session.error(finish("e4", "offline")), "InvalidPage");
  EXPECT_EQ(session.error(finish("e4", "offline", {{"error", "timeout"}, {"retry_at", kNow}})), "InvalidPage");
  EXPECT_EQ(session.error(finish("e4", "gone")), "InvalidPage");
  auto offline = session.result(finish("e4", "offline", {{"retry_at", kNow}, {"error", 5}}))["edit"];
  EXPECT_EQ(offline["error"], "offline");
  EXPECT_EQ(offline["retryAt"], kNow);
  EXPECT_EQ(offline["state"], "pending");
  auto busy = session.result(finish("e4", "offline", {{"retry_at", kNow + 10}, {"error", "busy"}}))["edit"];
  EXPECT_EQ(busy["error"], "busy");
  auto due_ids = [&](std::int64_t now) {
    std::vector<std::string> ids;
    Json due = session.result(op("due", Json::object(), now));
    for (const auto& e : due["edits"]) ids.push_back(e["id"]);
    return ids;
  };
  EXPECT_EQ(due_ids(kNow + 9), (std::vector<std::string>{"e1"}));
  EXPECT_EQ(due_ids(kNow + 10), (std::vector<std::string>{"e1", "e4"}));
  auto failed = session.result(finish("e4", "failed"))["edit"];
  EXPECT_EQ(failed["error"], "rejected");
  EXPECT_EQ(failed["retryAt"], nullptr);
  EXPECT_EQ(session.error(check("e4")), "OperationConflict");
  EXPECT_EQ(session.error(check("missing")), "Incomplete");
  EXPECT_EQ(session.error(finish("missing", "failed")), "Incomplete");
  EXPECT_EQ(session.error(resolve("missing", Json::object())), "Incomplete");
  EXPECT_EQ(session.result(op("retry", {{"id", "e4"}}))["retry"], true);
  EXPECT_EQ(session.error(op("retry", {{"id", "e4"}})), "Incomplete");
  EXPECT_EQ(session.result(op("discard", {{"id", "e4"}}))["discarded"], true);
  EXPECT_EQ(session.error(op("discard", {{"id", "e3"}})), "Incomplete");
}

TEST(OfflineEdits, QueueRefusesEditsThatBreakTheFieldRules) {
  StoreSession session;
  struct Case {
    const char* name;
    Json action;
  };
  const Case cases[] = {
      {"now 0", op("due", Json::object(), 0)},
      {"now after 9999", op("due", Json::object(), 253'402'300'800)},
      {"args a list", op("due", Json::array())},
      {"unknown operation", op("purge", Json::object())},
      {"tier empty against normal", queue("e", "contact", "p", {{"tier", "normal"}}, {{"tier", ""}})},
      {"tier empty against null", queue("e", "contact", "p", {{"tier", nullptr}}, {{"tier", ""}})},
      {"time with seconds", queue("e", "event", "v", {{"event_time", "09:30:00"}}, {{"event_time", "09:30"}})},
      {"empty note against null", queue("e", "contact", "p", {{"notes", nullptr}}, {{"notes", ""}})},
      {"base key that is no change", queue("e", "contact", "p", {{"notes", "a"}, {"name", "x"}}, {{"notes", "b"}})},
      {"anchor day on a contact", queue("e", "contact", "p", {{"notes", "a"}, {"anchor_date", "2024-01-01"}}, {{"notes", "b"}})},
      {"anchor day of nine bytes", queue("e", "event", "v", {{"title", "a"}, {"anchor_date", "2024-1-01"}}, {{"title", "b"}})},
      {"change missing from the base", queue("e", "contact", "p", Json::object(), {{"notes", "b"}})},
      {"favourite as text", queue("e", "contact", "p", {{"is_favorite", false}}, {{"is_favorite", "true"}})},
      {"event field a boolean", queue("e", "event", "v", {{"title", "a"}}, {{"title", true}})},
      {"text of 4001 bytes", queue("e", "contact", "p", {{"notes", ""}}, {{"notes", std::string(4001, 'n')}})},
      {"unknown field", queue("e", "contact", "p", {{"email", ""}}, {{"email", "x"}})},
      {"kind person", queue("e", "person", "p", {{"notes", ""}}, {{"notes", "x"}})},
      {"record of 201 bytes", queue("e", "contact", std::string(201, 'p'), {{"notes", ""}}, {{"notes", "x"}})},
      {"no changes", queue("e", "contact", "p", Json::object(), Json::object())},
      {"version token a number", queue("e", "contact", "p", {{"notes", ""}, {"updated_at", 5}}, {{"notes", "x"}})},
      {"list of kind person", op("list", {{"kind", "person"}})},
      {"cached person too big", op("cache_contact", {{"person", contact("p", "", {{"x", std::string(65'536, 'x')}})}})},
      {"cached person without id", op("cache_contact", {{"person", {{"name", "x"}}}})},
  };
  for (const auto& c : cases) EXPECT_EQ(session.error(c.action), "InvalidPage") << c.name;
  EXPECT_EQ(session.error(queue("e", "contact", "p", {{"notes", ""}}, {{"notes", std::string(4000, 'n')}})), "");
  EXPECT_EQ(session.error(op("due", Json::object(), 253'402'300'799)), "");
  EXPECT_EQ(session.result(op("list", {{"kind", 5}, {"record", "other"}}))["counts"]["pending"], 1);
  EXPECT_EQ(session.result(op("list", {{"record", "other"}}))["edits"], Json::array());
  EXPECT_EQ(session.result(op("cached_contact", {{"record", "nobody"}})), (Json{{"owner", kOwner}, {"cached", nullptr}}));
}

TEST(OfflineEdits, FiveHundredOpenEditsAtMostButMergingStillWorks) {
  StoreSession session;
  std::vector<Json> actions;
  for (int i = 0; i < 500; ++i) {
    actions.push_back(queue(numbered("e", i), "contact", numbered("p", i), {{"notes", ""}}, {{"notes", "x"}}));
  }
  for (const auto& reply : session.run(actions)) ASSERT_TRUE(reply.contains("result"));
  EXPECT_EQ(session.error(queue("new", "contact", "p-new", {{"notes", ""}}, {{"notes", "x"}})), "OperationConflict");
  EXPECT_EQ(session.result(queue("more", "contact", "p7", {{"name", "A"}}, {{"name", "B"}}))["amended"], true);
  // Setting the note back to its start discards the merged edit.
  auto back = session.result(queue("undo", "contact", "p7", {{"notes", "x"}, {"name", "B"}}, {{"notes", ""}, {"name", "A"}}));
  EXPECT_EQ(back["edit"]["state"], "discarded");
  EXPECT_EQ(back["amended"], true);
  EXPECT_EQ(session.result(op("list", {{"kind", "contact"}}))["edits"].size(), 200u);
  auto due = session.result(op("due", Json::object()))["edits"];
  ASSERT_EQ(due.size(), 20u);
  EXPECT_EQ(due[0]["id"], "e0");
  EXPECT_EQ(due[1]["id"], "e1");
  EXPECT_EQ(due[2]["id"], "e10");

  // An open edit already sent, in conflict or failed takes no merge.
  session.result(check("e1", {{"notes", ""}}));
  EXPECT_EQ(session.error(queue("m1", "contact", "p1", {{"name", "A"}}, {{"name", "B"}})), "OperationConflict");
  session.result(check("e2", {{"notes", "y"}}));
  EXPECT_EQ(session.error(queue("m2", "contact", "p2", {{"name", "A"}}, {{"name", "B"}})), "OperationConflict");
}

}  // namespace
}  // namespace ostrel::worker::testing
