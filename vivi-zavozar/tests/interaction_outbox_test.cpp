// The interaction upload queue through the real worker: one record per
// person, source, direction and day, the open-row limit, retention, retry
// windows and the per-source run status.
#include <gtest/gtest.h>

#include "core/crypto.h"
#include "worker_session.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;

constexpr std::int64_t kNow = 1'717'243'200;  // 2024-06-01T12:00:00Z; 45 days before is 2024-04-17

Json row(const std::string& person, const std::string& day = "2024-06-01", const std::string& source = "imessage",
         const std::string& direction = "in", const std::string& at = "2024-06-01T10:00:00Z") {
  return {{"personId", person}, {"source", source}, {"direction", direction}, {"day", day}, {"occurredAt", at}};
}

Json enqueue(Json rows, std::int64_t now = kNow) {
  return {{"command", "enqueue_interactions"}, {"rows", std::move(rows)}, {"now", now}};
}

Json finish(Json ids, const char* outcome, Json retry_at = nullptr, std::int64_t now = kNow) {
  return {{"command", "finish_interactions"}, {"ids", std::move(ids)}, {"outcome", outcome}, {"retry_at", retry_at}, {"now", now}};
}

Json due(std::int64_t now = kNow, const char* source = "imessage") {
  return {{"command", "due_interactions"}, {"source", source}, {"now", now}};
}

Json status(const char* source = "imessage") { return {{"command", "interaction_sync_status"}, {"source", source}}; }

std::string id_of(const Json& r) {
  return crypto::sha256_hex(std::string("desktop-interaction:v1:") + kOwner + ":" + r["personId"].get<std::string>() + ":" +
                            r["source"].get<std::string>() + ":" + r["direction"].get<std::string>() + ":" +
                            r["day"].get<std::string>());
}

Json many_rows(int count, int first = 0) {
  Json rows = Json::array();
  for (int i = first; i < first + count; ++i) rows.push_back(row(numbered("p", i)));
  return rows;
}

TEST(InteractionOutbox, OneRecordPerPersonSourceDirectionAndDay) {
  StoreSession session;
  auto first = session.result(enqueue({row("p1"), row("p1", "2024-06-01", "imessage", "in", "2024-06-01T23:59:59Z"),
                                       row("p1", "2024-06-01", "imessage", "out"), row("p1", "2024-06-01", "whatsapp")}));
  EXPECT_EQ(first, (Json{{"owner", kOwner}, {"queued", 3}, {"existing", 1}}));
  EXPECT_EQ(session.result(enqueue({row("p1")})), (Json{{"owner", kOwner}, {"queued", 0}, {"existing", 1}}));
  EXPECT_EQ(session.result(enqueue(Json::array())), (Json{{"owner", kOwner}, {"queued", 0}, {"existing", 0}}));

  auto rows = session.result(due())["rows"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["occurredAt"], "2024-06-01T10:00:00Z");
  EXPECT_EQ(rows[0]["attempts"], 0);
  EXPECT_EQ(rows[0]["id"].get<std::string>().size(), 64u);
  EXPECT_TRUE(rows[0]["id"] == id_of(row("p1")) || rows[1]["id"] == id_of(row("p1")));
  EXPECT_LT(rows[0]["id"].get<std::string>(), rows[1]["id"].get<std::string>());
  EXPECT_EQ(session.result(due())["rows"], rows);  // reading changes nothing
}

TEST(InteractionOutbox, RowsThatBreakARuleRefuseTheWholeCall) {
  StoreSession session;
  for (const Json& bad : {
           row(" p1"), row(""), row(std::string(201, 'p')), row("p\x01"), row("p1\u00a0"),
           row("p1", "2024-6-01"), row("p1", "2024-06-01", "signal"), row("p1", "2024-06-01", "imessage", "both"),
           row("p1", "2024-06-01", "imessage", "in", "2024-06-01T10:00:00+00:00"),
           row("p1", "2024-06-01", "imessage", "in", "2024-06-01 10:00:00Z"),
       }) {
    EXPECT_EQ(session.error(enqueue({row("ok"), bad})), "InvalidPage") << bad.dump();
  }
  EXPECT_EQ(session.error(enqueue(many_rows(5001))), "InvalidPage");
  EXPECT_EQ(session.error(enqueue({row("p1")}, 0)), "InvalidPage");
  EXPECT_EQ(session.error(enqueue({row("p1")}, 253'402'300'800)), "InvalidPage");
  EXPECT_EQ(session.result(status())["pending"], 0);
  EXPECT_EQ(session.result(enqueue({row(std::string(200, 'p')), row("2024-13-45", "2024-13-45")}))["queued"], 2);
}

TEST(InteractionOutbox, TwentyThousandOpenRowsAtMost) {
  StoreSession session;
  auto replies = session.run({enqueue(many_rows(5000, 0)), enqueue(many_rows(5000, 5000)), enqueue(many_rows(5000, 10'000)),
                              enqueue(many_rows(4999, 15'000))});
  EXPECT_EQ(replies[0]["result"]["queued"], 5000);
  EXPECT_EQ(replies[3]["result"]["queued"], 4999);
  EXPECT_EQ(session.result(status())["pending"], 19'999);

  // One new row fits; the second new row of the same call refuses it all.
  EXPECT_EQ(session.error(enqueue({row("p0"), row("new1"), row("new2")})), "OperationConflict");
  EXPECT_EQ(session.result(status())["pending"], 19'999);
  EXPECT_EQ(session.result(enqueue({row("p0"), row("new1")})), (Json{{"owner", kOwner}, {"queued", 1}, {"existing", 1}}));
  EXPECT_EQ(session.error(enqueue({row("new2")})), "OperationConflict");
  // Finished rows no longer count against the limit.
  session.result(finish({id_of(row("p0"))}, "synced"));
  EXPECT_EQ(session.result(enqueue({row("new2")}))["queued"], 1);
}

TEST(InteractionOutbox, FinishedRowsLeaveOnceTheirDayIsMoreThanFortyFiveDaysOld) {
  StoreSession session;
  Json edge = row("edge", "2024-04-17");
  Json older = row("older", "2024-04-16");
  Json open = row("open", "2024-01-01");
  Json dropped = row("dropped", "2024-04-16");
  session.result(enqueue({edge, older, open, dropped}));
  session.result(finish({id_of(edge), id_of(older)}, "synced"));
  session.result(finish({id_of(dropped)}, "dropped"));
  auto before = session.result(status());
  EXPECT_EQ(before["synced"], 2);
  EXPECT_EQ(before["dropped"], 1);

  session.result(enqueue(Json::array()));
  auto after = session.result(status());
  EXPECT_EQ(after["synced"], 1);
  EXPECT_EQ(after["dropped"], 0);
  EXPECT_EQ(after["pending"], 1);
  // A purged record can be queued anew; a kept one is still a duplicate.
  EXPECT_EQ(session.result(enqueue({older, edge}))["queued"], 1);
}

TEST(InteractionOutbox, FailedRowsComeBackOnceTheirRetryTimeIsReached) {
  StoreSession session;
  session.result(enqueue({row("a", "2024-05-02"), row("b", "2024-05-01")}));
  const std::string a = id_of(row("a", "2024-05-02"));
  const std::string b = id_of(row("b", "2024-05-01"));
  struct Case {
    const char* name;
    Json action;
  };
  const Case refused[] = {
      {"retry at now", finish({a}, "failed", kNow)},
      {"retry past seven days", finish({a}, "failed", kNow + 604'801)},
      {"failed without retry", finish({a}, "failed")},
      {"synced with retry", finish({a}, "synced", kNow + 5)},
      {"unknown outcome", finish({a}, "done")},
      {"no ids", finish(Json::array(), "synced")},
      {"id not 64 hex digits", finish({a.substr(1) + "g"}, "synced")},
      {"short id", finish({a.substr(1)}, "synced")},
      {"now out of range", finish({a}, "synced", nullptr, 0)},
  };
  for (const auto& c : refused) EXPECT_EQ(session.error(c.action), "InvalidPage") << c.name;
  Json ids201 = Json::array();
  for (int i = 0; i < 201; ++i) ids201.push_back(a);
  EXPECT_EQ(session.error(finish(ids201, "synced")), "InvalidPage");

  EXPECT_EQ(session.result(finish({a, a}, "failed", kNow + 604'800))["changed"], 2);
  EXPECT_EQ(session.result(finish({b}, "failed", kNow + 60))["changed"], 1);
  EXPECT_EQ(session.result(due(kNow + 59))["rows"], Json::array());
  auto due_b = session.result(due(kNow + 60))["rows"];
  ASSERT_EQ(due_b.size(), 1u);
  EXPECT_EQ(due_b[0]["id"], b);
  EXPECT_EQ(due_b[0]["attempts"], 1);
  auto both = session.result(due(kNow + 604'800))["rows"];
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0]["day"], "2024-05-01");
  EXPECT_EQ(both[1]["attempts"], 2);
  auto s = session.result(status());
  EXPECT_EQ(s["pending"], 2);
  EXPECT_EQ(s["failed"], 2);
  EXPECT_EQ(s["nextRetryAt"], kNow + 60);

  // Upper-case ids change nothing: stored ids are lower case.
  std::string upper = b;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(session.result(finish({upper}, "synced"))["changed"], 0);
  EXPECT_EQ(session.result(finish({b}, "synced"))["changed"], 1);
  EXPECT_EQ(session.result(finish({b}, "synced"))["changed"], 0);
  EXPECT_EQ(session.result(status())["nextRetryAt"], kNow + 604'800);
}

Json run(const char* source, std::uint64_t rows, Json error = nullptr, std::int64_t now = kNow) {
  return {{"command", "record_interaction_run"}, {"source", source}, {"now", now}, {"rows", rows}, {"error", error}};
}

TEST(InteractionSyncRuns, AFailedRunKeepsTheLastSuccess) {
  StoreSession session;
  EXPECT_EQ(session.result(status("whatsapp")),
            (Json{{"owner", kOwner}, {"source", "whatsapp"}, {"pending", 0}, {"failed", 0}, {"synced", 0}, {"dropped", 0},
                  {"nextRetryAt", nullptr}, {"lastRunAt", nullptr}, {"lastSuccessAt", nullptr}, {"lastError", nullptr},
                  {"lastRows", 0}}));
  auto failed_first = session.result(run("whatsapp", 7, "offline", 100));
  EXPECT_EQ(failed_first["lastSuccessAt"], nullptr);
  EXPECT_EQ(failed_first["lastRows"], 7);
  session.result(run("whatsapp", 12, nullptr, 200));
  auto failed = session.result(run("whatsapp", 3, "rate_limited", 300));
  EXPECT_EQ(failed["lastRunAt"], 300);
  EXPECT_EQ(failed["lastSuccessAt"], 200);
  EXPECT_EQ(failed["lastRows"], 12);
  EXPECT_EQ(failed["lastError"], "rate_limited");
  auto ok = session.result(run("whatsapp", 4, nullptr, 400));
  EXPECT_EQ(ok["lastError"], nullptr);
  EXPECT_EQ(ok["lastRows"], 4);
  EXPECT_EQ(session.result(status("instagram"))["lastRunAt"], nullptr);
  // A source whose database is not there is a failed run of its own kind.
  auto missing = session.result(run("imessage", 0, "source_missing", 500));
  EXPECT_EQ(missing["lastError"], "source_missing");
  EXPECT_EQ(missing["lastSuccessAt"], nullptr);

  for (const Json& bad : {run("whatsapp", 1, ""), run("whatsapp", 1, "Offline"), run("whatsapp", 1'000'001),
                          run("signal", 1), run("whatsapp", 1, nullptr, 0)}) {
    EXPECT_EQ(session.error(bad), "InvalidPage") << bad.dump();
  }
  EXPECT_EQ(session.error(run("whatsapp", 1'000'000)), "");
  EXPECT_EQ(session.error(status("imessages")), "InvalidPage");
  EXPECT_EQ(session.error(due(kNow, "sms")), "InvalidPage");
}

TEST(KnownContacts, TellsWhichPersonIdsTheMirrorHolds) {
  StoreSession session;
  scan_contacts(session, {contact("a", "Ann"), contact("b", "Bo")});
  EXPECT_EQ(session.result({{"command", "known_contacts"}, {"ids", {"b", "x", "a", "b"}}}),
            (Json{{"owner", kOwner}, {"known", {"b", "a", "b"}}}));
  EXPECT_EQ(session.result({{"command", "known_contacts"}, {"ids", Json::array()}})["known"], Json::array());
  Json ids201 = Json::array();
  for (int i = 0; i < 201; ++i) ids201.push_back("a");
  for (const Json& bad : {ids201, Json{""}, Json{std::string(201, 'a')}}) {
    EXPECT_EQ(session.error({{"command", "known_contacts"}, {"ids", bad}}), "InvalidPage");
  }
}

}  // namespace
}  // namespace ostrel::worker::testing
