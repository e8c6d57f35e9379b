// A scripted mirror of the owner's life graph through the real worker:
// snapshots staged over cursor-chained pages, activation, reads and the
// outbox of local mutations, one step per request line.
#include <gtest/gtest.h>

#include <optional>

#include "core/sqlite.h"
#include "worker_process.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;

Json rec(std::string id, std::string version, std::optional<Json> value = std::nullopt) {
  Json r = {{"id", std::move(id)}, {"version", std::move(version)}};
  if (value) r["value"] = *value;
  return r;
}

struct PageSpec {
  std::string snapshot;
  std::string collection;
  std::optional<std::string> cursor;
  std::optional<std::string> next;
  Json records = Json::array();
  std::string owner = kOwner;
  int schema = 1;
};

Json apply(const PageSpec& p) {
  Json page = {{"schema", p.schema}, {"owner", p.owner},        {"snapshot", p.snapshot},
               {"collection", p.collection}, {"records", p.records}};
  if (p.cursor) page["cursor"] = *p.cursor;
  if (p.next) page["next_cursor"] = *p.next;
  return {{"command", "apply"}, {"page", page}};
}

Json begin(std::string snapshot, Json collections) {
  return {{"command", "begin"}, {"snapshot", std::move(snapshot)}, {"collections", std::move(collections)}};
}
Json checkpoint(std::string snapshot, std::string collection) {
  return {{"command", "checkpoint"}, {"snapshot", std::move(snapshot)}, {"collection", std::move(collection)}};
}
Json activate(std::string snapshot) { return {{"command", "activate"}, {"snapshot", std::move(snapshot)}}; }
Json read(std::string collection, std::string record) {
  return {{"command", "read"}, {"collection", std::move(collection)}, {"record", std::move(record)}};
}
Json enqueue(std::string operation, std::string record, std::optional<std::string> base, Json value = nullptr) {
  Json m = {{"operation", std::move(operation)}, {"collection", "people"}, {"record", std::move(record)}, {"value", value}};
  if (base) m["base_version"] = *base;
  return {{"command", "enqueue"}, {"mutation", m}};
}

Json many_records(std::size_t count, std::string_view prefix) {
  Json out = Json::array();
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(rec(std::string(prefix) + std::to_string(i), "v1", Json{{"n", i}}));
  }
  return out;
}

Json position(std::optional<std::string> cursor, bool complete) {
  return {{"complete", complete}, {"cursor", cursor ? Json(*cursor) : Json(nullptr)}};
}
Json found(std::string id, std::string version, Json value) {
  return {{"record", {{"id", std::move(id)}, {"value", std::move(value)}, {"version", std::move(version)}}}};
}
const Json kNotFound = {{"record", nullptr}};
const Json kStaged = {{"staged", true}};
const Json kActive = {{"active", true}};
const Json kNew = {{"applied", "New"}};
const Json kReplay = {{"applied", "Replay"}};
const Json kQueued = {{"queued", "New"}};
const Json kQueuedReplay = {{"queued", "Replay"}};

// An expected reply: the result object, or the error name.
struct Expected {
  Expected(Json result) : result(std::move(result)) {}
  Expected(const char* error) : error(error) {}
  std::optional<Json> result;
  std::string error;
};

struct Step {
  const char* name;
  Json action;
  Expected reply;
};

// Runs the steps as one worker session against `store` and compares every
// reply byte for byte.
void run_session(const TempStore& store, const std::vector<Step>& steps) {
  std::string input = handshake();
  for (std::size_t i = 0; i < steps.size(); ++i) input += request(std::to_string(i), steps[i].action);
  auto run = run_worker({store.db()}, input);
  ASSERT_EQ(run.exit_status, 0) << run.error;
  auto lines = run.lines();
  ASSERT_EQ(lines.size(), steps.size() + 1);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    Json reply = {{"id", std::to_string(i)}, {"owner", kOwner}};
    if (steps[i].reply.result) {
      reply["result"] = *steps[i].reply.result;
    } else {
      reply["error"] = steps[i].reply.error;
    }
    EXPECT_EQ(lines[i + 1], json::dump(reply)) << "step " << i << ": " << steps[i].name;
  }
}

std::map<std::string, std::string> outbox_states(const TempStore& store) {
  std::map<std::string, std::string> out;
  auto db = sqlite::Database::open(store.db(), sqlite::OpenMode::ReadOnly);
  EXPECT_TRUE(db && db->key_raw(Bytes(32, 7)));
  auto stmt = db->prepare("SELECT operation, state FROM outbox");
  EXPECT_TRUE(stmt);
  while (*stmt->step() == sqlite::Step::Row) out[stmt->column_text(0)] = stmt->column_text(1);
  return out;
}

TEST(LifeGraphSession, MirrorsSnapshotsPagesReadsAndTheOutbox) {
  const PageSpec people1{"s1", "people", std::nullopt, "c1",
                         Json::array({rec("p1", "v1", Json::parse(R"({"b":1,"a":2})")), rec("p2", "v1")})};
  PageSpec people1_reordered = people1;  // the same page written differently
  people1_reordered.records = Json::array({rec("p1", "v1", Json::parse(R"({"a":2,"b":1})")), rec("p2", "v1", nullptr)});
  PageSpec people1_changed = people1;
  people1_changed.records[0]["version"] = "v9";
  PageSpec people1_with_cursor = people1;
  people1_with_cursor.cursor = "c0";

  auto people_after = [](Json records, std::optional<std::string> next = std::nullopt) {
    return PageSpec{"s1", "people", "c1", std::move(next), std::move(records)};
  };
  PageSpec other_owner = people_after(Json::array(), "c2");
  other_owner.owner = "owner-2";
  PageSpec schema_two = people_after(Json::array(), "c2");
  schema_two.schema = 2;
  const PageSpec people_last = people_after(Json::array({rec("p3", "v1", Json::parse(R"({"n":1.0})"))}));
  const std::string big(2'100'000, 'x');

  const std::string op_512(512, 'o');
  const Json value_ba = Json::parse(R"({"b":1,"a":2})");
  const Json value_ab = Json::parse(R"({"a":2,"b":1})");

  const std::vector<Step> steps = {
      {"read before any activation", read("people", "p1"), kNotFound},
      {"begin", begin("s1", {"people", "events", "chats"}), kStaged},
      {"second staging snapshot", begin("s2", {"people"}), "SnapshotInProgress"},
      {"empty snapshot id", begin("", {"people"}), "InvalidPage"},
      {"no collections", begin("s3", Json::array()), "InvalidPage"},
      {"a collection twice", begin("s3", {"people", "people"}), "InvalidPage"},
      {"snapshot id of 513 bytes", begin(std::string(513, 's'), {"people"}), "InvalidPage"},
      {"snapshot id with a zero byte", begin(std::string("s\0", 2), {"people"}), "InvalidPage"},
      {"checkpoint of a fresh collection", checkpoint("s1", "people"), position(std::nullopt, false)},
      {"checkpoint of a collection not begun", checkpoint("s1", "goals"), "Storage"},
      {"checkpoint of an unknown snapshot", checkpoint("nope", "people"), "Storage"},
      {"first page carrying a cursor", apply(people1_with_cursor), "CursorMismatch"},
      {"first page", apply(people1), kNew},
      {"same page, keys and null written differently", apply(people1_reordered), kReplay},
      {"other content at a used cursor", apply(people1_changed), "CursorMismatch"},
      {"checkpoint after the first page", checkpoint("s1", "people"), position("c1", false)},
      {"page not continuing the chain", apply({"s1", "people", "cX", "c2"}), "CursorMismatch"},
      {"collection not begun", apply({"s1", "goals"}), "CursorMismatch"},
      {"page of another owner", apply(other_owner), "OwnerMismatch"},
      {"schema 2", apply(schema_two), "InvalidPage"},
      {"501 records", apply(people_after(many_records(501, "x"))), "InvalidPage"},
      {"next cursor equal to cursor", apply(people_after(Json::array(), "c1")), "InvalidPage"},
      {"one id twice", apply(people_after(Json::array({rec("d", "v1"), rec("d", "v1")}))), "InvalidPage"},
      {"id of 513 bytes", apply(people_after(Json::array({rec(std::string(513, 'i'), "v1")}))), "InvalidPage"},
      {"empty version", apply(people_after(Json::array({rec("p4", "")}))), "InvalidPage"},
      {"page encoding over 4 MiB", apply(people_after(Json::array({rec("b1", "v1", big), rec("b2", "v1", big)}))),
       "InvalidPage"},
      {"id an earlier page stored", apply(people_after(Json::array({rec("p3", "v1"), rec("p1", "v1")}))), "Storage"},
      {"nothing of the refused page stayed", checkpoint("s1", "people"), position("c1", false)},
      {"last page", apply(people_last), kNew},
      {"checkpoint of a complete collection", checkpoint("s1", "people"), position(std::nullopt, true)},
      {"last page again", apply(people_last), kReplay},
      {"new page after the last one", apply({"s1", "people", "c9"}), "CursorMismatch"},
      {"empty last page", apply({"s1", "events"}), kNew},
      {"new record, queued before any activation", enqueue("op-p2", "p2", std::nullopt), kQueued},
      {"record no snapshot holds", enqueue("op-p9", "p9", std::nullopt), kQueued},
      {"activate with a collection missing", activate("s1"), "Incomplete"},
      {"staged records are not read", read("people", "p1"), kNotFound},
      {"500 records", apply({"s1", "chats", std::nullopt, std::nullopt, many_records(500, "c")}), kNew},
      {"activate", activate("s1"), kActive},
      {"activate again", activate("s1"), "Incomplete"},
      {"activate an unknown snapshot", activate("nope"), "Incomplete"},
      {"read, keys in order", read("people", "p1"), found("p1", "v1", value_ab)},
      {"read a record without value", read("people", "p2"), found("p2", "v1", nullptr)},
      {"read keeps 1.0 apart from 1", read("people", "p3"), found("p3", "v1", Json::parse(R"({"n":1.0})"))},
      {"read from a full page", read("chats", "c499"), found("c499", "v1", Json{{"n", 499}})},
      {"read an unknown record", read("people", "nobody"), kNotFound},
      {"page repeated after activation", apply(people1), kReplay},
      {"begin with the active snapshot's id", begin("s1", {"people"}), "Storage"},
      {"enqueue", enqueue("op-a", "p1", "v1", value_ba), kQueued},
      {"the same mutation, keys reordered", enqueue("op-a", "p1", "v1", value_ab), kQueuedReplay},
      {"the same operation, another value", enqueue("op-a", "p1", "v1", 3), "OperationConflict"},
      {"another operation for the record", enqueue("op-b", "p1", "v1"), "OperationConflict"},
      {"empty operation", enqueue("", "p5", std::nullopt), "InvalidPage"},
      {"empty record id", enqueue("op-e", "", std::nullopt), "InvalidPage"},
      {"empty base version", enqueue("op-e", "p5", ""), "InvalidPage"},
      {"operation of 513 bytes", enqueue(std::string(513, 'o'), "p5", std::nullopt), "InvalidPage"},
      {"operation of 512 bytes", enqueue(op_512, "p5", std::nullopt), kQueued},
      {"stale base version is still queued", enqueue("op-stale", "p3", "v0"), kQueued},
      {"record whose mutation is in conflict", enqueue("op-c", "p3", "v1"), "OperationConflict"},
      {"next snapshot", begin("s2", {"people"}), kStaged},
      {"next snapshot's page",
       apply({"s2", "people", std::nullopt, std::nullopt, Json::array({rec("p1", "v2"), rec("p2", "v1"), rec("p3", "v1")})}),
       kNew},
      {"activate the next snapshot", activate("s2"), kActive},
      {"reads follow the active snapshot", read("people", "p1"), found("p1", "v2", nullptr)},
      {"checkpoint of a retired snapshot", checkpoint("s1", "people"), position(std::nullopt, true)},
      {"begin with a retired snapshot's id", begin("s1", {"people"}), "Storage"},
  };
  TempStore store;
  run_session(store, steps);

  EXPECT_EQ(outbox_states(store), (std::map<std::string, std::string>{
                                      {"op-p2", "conflict"},    // p2 appeared in s1
                                      {"op-p9", "pending"},     // p9 is in no snapshot
                                      {"op-a", "conflict"},     // p1 moved from v1 to v2 in s2
                                      {op_512, "pending"},      // p5 is in no snapshot
                                      {"op-stale", "conflict"}  // queued against v0
                                  }));

  // Everything above outlives the run.
  run_session(store, {
                         {"read after reopening", read("people", "p1"), found("p1", "v2", nullptr)},
                         {"queued mutation after reopening", enqueue("op-a", "p1", "v1", value_ab), kQueuedReplay},
                         {"no snapshot is staging", begin("s3", {"facts"}), kStaged},
                     });
}

}  // namespace
}  // namespace ostrel::worker::testing
