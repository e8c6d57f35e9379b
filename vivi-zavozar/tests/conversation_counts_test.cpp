// Conversation counts and wrong-send reports through the real worker, over
// assisted messages prepared, claimed and finished through the ledger.
#include <gtest/gtest.h>

#include "core/sqlite.h"
#include "replies/reply_outbox/reply_outbox.h"
#include "worker_session.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;

constexpr std::int64_t kAt = 1'717'243'200;
constexpr std::int64_t kDay = 86'400;

std::string uuid(int n) {
  std::string digits = numbered("", n);
  return "00000000-0000-4000-8000-" + std::string(12 - digits.size(), '0') + digits;
}

Json op(const char* name, Json args, std::int64_t now = kAt + 10 * kDay) {
  return {{"command", "assistance"}, {"operation", name}, {"args", std::move(args)}, {"now", now}};
}

Json counts(const char* operation, Json args, std::int64_t now = kAt + 10 * kDay) {
  return {{"command", "conversation_counts"}, {"operation", operation}, {"args", std::move(args)}, {"now", now}};
}

Json digest(std::int64_t from, std::int64_t to) { return counts("digest", {{"from", from}, {"to", to}}); }

// An assisted message to `peer`, issued from draft `n`, sent and finished
// with `state` at `finished` (left attempted when `state` is empty).
void send(StoreSession& s, int n, const std::string& peer, const char* state, std::int64_t finished, bool origin = true) {
  Json d{{"id", uuid(n)}, {"source", "messages"}, {"peer", peer}, {"route", ""}, {"text", "hi"}, {"created_at", finished - 5}};
  std::vector<Json> actions;
  Json args{{"draft", d}};
  if (origin) {
    actions.push_back(op("issue", {{"id", uuid(1000 + n)}, {"source", "imessage"}, {"peer", peer}, {"text", "hi"}, {"kind", "draft"}}));
    args["origin"] = uuid(1000 + n);
  }
  actions.push_back(op("prepare", args));
  actions.push_back({{"command", "claim_message"}, {"id", uuid(n)}, {"now", finished - 5}});
  if (*state) actions.push_back({{"command", "finish_message"}, {"id", uuid(n)}, {"state", state}, {"now", finished}});
  for (const auto& reply : s.run(actions)) ASSERT_FALSE(reply.contains("error")) << reply.dump();
}

TEST(ConversationCounts, ThePeriodIsAtMostThirtyOneDays) {
  StoreSession s;
  const std::int64_t now = kAt + 10 * kDay;
  const std::int64_t start = kAt - 25 * kDay;
  EXPECT_EQ(s.result(digest(start, start + 2'678'400))["helped"], 0);
  EXPECT_EQ(s.result(digest(kAt, now + kDay))["helped"], 0);
  for (auto [from, to] : {std::pair{start, start + 2'678'401}, {kAt, kAt}, {std::int64_t{0}, kAt}, {kAt, now + kDay + 1}}) {
    EXPECT_EQ(s.error(digest(from, to)), "InvalidPage") << from << " " << to;
  }
  EXPECT_EQ(s.error(counts("digest", {{"from", 1.0}, {"to", kAt}})), "InvalidPage");
  EXPECT_EQ(s.error(counts("tally", Json::object())), "InvalidPage");
}

TEST(ConversationCounts, CountsConversationsHelpedUnconfirmedAndWrappedUp) {
  StoreSession s;
  const std::int64_t from = kAt, to = kAt + kDay;
  s.result({{"command", "observe_replies"}, {"source", "imessage"},
            {"observations", {{{"peer", "a"}, {"personId", "pa"}, {"lastInboundAt", from - 7200}},
                              {{"peer", "b"}, {"personId", "pb"}, {"lastInboundAt", from - 7200}}}},
            {"now", from}});
  send(s, 1, "a", "submitted", to - 1);
  send(s, 2, "a", "submitted", to - 2);  // the same conversation counts once
  send(s, 3, "c", "submitted", to);      // finished at the end of the period: outside
  send(s, 4, "d", "", from - 30 * kDay + 10);  // attempted a month before: still unconfirmed
  // Both conversations answered in the period; only "a" had an assisted message go out.
  s.result({{"command", "observe_replies"}, {"source", "imessage"},
            {"observations", {{{"peer", "a"}, {"lastInboundAt", from - 7200}, {"lastOutboundAt", from + 60}},
                              {{"peer", "b"}, {"lastInboundAt", from - 7200}, {"lastOutboundAt", from + 60}}}},
            {"now", from + 100}});
  auto r = s.result(digest(from, to));
  EXPECT_EQ(r["helped"], 1);
  EXPECT_EQ(r["unconfirmed"], 1);
  EXPECT_EQ(r["wrappedUp"], 1);
  EXPECT_EQ(r["historyIncomplete"], false);
  ASSERT_EQ(r["entries"].size(), 3u);
  EXPECT_EQ(r["entries"][0]["messageId"], uuid(1));
  EXPECT_EQ(r["entries"][2]["state"], "attempted");

  // A mission brought to an end wraps its conversation up, unless the peer wrote again after it.
  scan_contacts(s, {contact("pb", "Bea"), contact("pm", "Mo")});
  std::string b_thread;
  {
    auto replica = s.open_directly();
    b_thread = *reply_outbox::reply_thread_id(replica, "imessage", "b");
  }
  auto mission = [](int n, const std::string& thread, const char* person, const char* peer, std::int64_t start,
                    std::int64_t done) {
    auto ar = [](const char* operation, Json args, std::int64_t now) {
      return Json{{"command", "auto_reply"}, {"operation", operation}, {"args", std::move(args)}, {"now", now}};
    };
    return std::vector<Json>{
        ar("mission_start", {{"id", uuid(n)}, {"threadId", thread}, {"personId", person}, {"peer", peer},
                             {"kind", "meeting"}, {"goal", "Lunch"}, {"offers", {{{"id", "o1"}, {"label", "Tuesday"}}}}},
           start),
        ar("mission_end", {{"id", uuid(n)}, {"state", "done"}, {"outcome", "o1"}}, done)};
  };
  std::vector<Json> actions = mission(501, std::string(64, 'f'), "pm", "x", from, from + 5);
  for (auto& a : mission(502, b_thread, "pb", "b", from - 7300, from - 7201)) actions.push_back(std::move(a));
  for (const auto& reply : s.run(actions)) ASSERT_FALSE(reply.contains("error")) << reply.dump();
  EXPECT_EQ(s.result(digest(from, to))["wrappedUp"], 2);
  EXPECT_EQ(s.result(digest(from - 7300, to))["wrappedUp"], 2);  // m2 is followed by b's later message

  // A submitted message with no origin at all leaves the history incomplete.
  send(s, 5, "e", "submitted", from + 10, false);
  EXPECT_EQ(s.result(digest(from, to))["historyIncomplete"], true);
}

struct FaceEvent {
  const char* kind;
  std::int64_t at;
};

struct WrapCase {
  const char* name;
  bool answered;                     // an assisted answer went out in the period (responded at from + 60)
  std::vector<FaceEvent> events;     // on the same conversation, in this order
  std::optional<std::int64_t> wrote_again;  // the peer's next message after the answer
  int wrapped_up;
};

// Whether a conversation counts as wrapped up once the persona faces have
// had their say in it: the latest of its opening and closing face events
// decides, against the owner's answer and the peer's next message.
TEST(ConversationCounts, FaceEventsWrapUpAndReopenConversations) {
  const std::int64_t from = kAt, to = kAt + kDay;
  const WrapCase cases[] = {
      {"answered, no face events", true, {}, std::nullopt, 1},
      {"answered, a face drafted before the answer", true, {{"review", from + 30}}, std::nullopt, 1},
      {"answered, a face drafted again after it", true, {{"review", from + 90}}, std::nullopt, 0},
      {"answered, a face needs the owner after it", true, {{"needs_you", from + 60}}, std::nullopt, 0},
      {"answered, then reopened", true, {{"wrapped", from + 30}, {"reopened", from + 90}}, std::nullopt, 0},
      {"answered, reopened and wrapped again", true, {{"reopened", from + 90}, {"wrapped", from + 120}}, std::nullopt, 1},
      {"answered, a later non-closing event does not count", true, {{"review", from + 90}, {"attempted", from + 95}},
       std::nullopt, 0},
      {"wrapped by a face in the period", false, {{"review", from - 100}, {"wrapped", from + 10}}, std::nullopt, 1},
      {"wrapped by a face, then reopened", false, {{"wrapped", from + 10}, {"reopened", from + 20}}, std::nullopt, 0},
      {"wrapped by a face before the period", false, {{"wrapped", from - 10}}, std::nullopt, 0},
      {"wrapped by a face at the end of the period", false, {{"wrapped", to}}, std::nullopt, 0},
      {"wrapped by a face, the peer wrote again", false, {{"wrapped", from + 10}}, from + 50, 0},
      {"wrapped by a face, the peer wrote before it", false, {{"wrapped", from + 100}}, from + 50, 1},
  };
  for (const auto& c : cases) {
    StoreSession s;
    Json observation{{"peer", "a"}, {"personId", "pa"}, {"lastInboundAt", from - 7200}};
    s.result({{"command", "observe_replies"}, {"source", "imessage"}, {"observations", {observation}}, {"now", from}});
    if (c.answered) {
      send(s, 1, "a", "submitted", from + 30);
      observation["lastOutboundAt"] = from + 60;
      s.result({{"command", "observe_replies"}, {"source", "imessage"}, {"observations", {observation}},
                {"now", from + 100}});
    }
    if (c.wrote_again) {
      // The owner answered by hand first, so that the peer's next message
      // opens the conversation again.
      observation["lastOutboundAt"] = from + 5;
      s.result({{"command", "observe_replies"}, {"source", "imessage"}, {"observations", {observation}},
                {"now", from + 6}});
      observation["lastInboundAt"] = *c.wrote_again;
      s.result({{"command", "observe_replies"}, {"source", "imessage"}, {"observations", {observation}},
                {"now", *c.wrote_again + 7'200}});
    }
    std::string thread;
    {
      auto replica = s.open_directly();
      thread = *reply_outbox::reply_thread_id(replica, "imessage", "a");
    }
    {
      auto db = open_store_directly(s.store());
      int n = 0;
      for (const auto& e : c.events) {
        ASSERT_TRUE(db.exec("INSERT INTO face_events(event_id,face,thread_id,peer,kind,topics,at) VALUES('e" +
                            std::to_string(++n) + "','friends','" + thread + "','a','" + e.kind + "','[]'," +
                            std::to_string(e.at) + ")"))
            << c.name;
      }
    }
    EXPECT_EQ(s.result(digest(from, to))["wrappedUp"], c.wrapped_up) << c.name;
  }
}

// A mission brought to an end counts only while no face has taken the
// conversation up again after it.
TEST(ConversationCounts, AFaceDraftAfterAMissionEndsItsWrapUp) {
  const std::int64_t from = kAt, to = kAt + kDay;
  for (auto [kind, wrapped_up] : {std::pair{"review", 0}, {"reopened", 0}, {"wrapped", 1}}) {
    StoreSession s;
    scan_contacts(s, {contact("pm", "Mo")});
    const std::string thread(64, 'f');
    auto ar = [](const char* operation, Json args, std::int64_t now) {
      return Json{{"command", "auto_reply"}, {"operation", operation}, {"args", std::move(args)}, {"now", now}};
    };
    for (const auto& reply :
         s.run({ar("mission_start", {{"id", uuid(501)}, {"threadId", thread}, {"personId", "pm"}, {"peer", "x"},
                                     {"kind", "meeting"}, {"goal", "Lunch"},
                                     {"offers", {{{"id", "o1"}, {"label", "Tuesday"}}}}},
                   from),
                ar("mission_end", {{"id", uuid(501)}, {"state", "done"}, {"outcome", "o1"}}, from + 5)})) {
      ASSERT_FALSE(reply.contains("error")) << reply.dump();
    }
    {
      auto db = open_store_directly(s.store());
      ASSERT_TRUE(db.exec("INSERT INTO face_events(event_id,face,thread_id,peer,kind,topics,at) VALUES('e1','work','" +
                          thread + "','x','" + kind + "','[]'," + std::to_string(from + 6) + ")"));
    }
    EXPECT_EQ(s.result(digest(from, to))["wrappedUp"], wrapped_up) << kind;
  }
}

// A message with no draft origin belongs to the conversation of its face
// review: the public face's when it has one, else the persona face's.
TEST(ConversationCounts, AFaceReviewNamesTheConversation) {
  StoreSession s;
  const std::int64_t from = kAt, to = kAt + kDay;
  send(s, 1, "p1", "submitted", from + 10, false);
  send(s, 2, "p2", "submitted", from + 20, false);
  send(s, 3, "p3", "submitted", from + 30, false);
  {
    auto db = open_store_directly(s.store());
    ASSERT_TRUE(db.exec("INSERT INTO public_face_reviews(message_id,revision,thread_id,peer) VALUES('" + uuid(1) +
                        "',1,'t1','p1'),('" + uuid(3) + "',1,'t3','p3');"
                        "INSERT INTO clone_face_reviews(message_id,face,revision,thread_id,peer) VALUES('" + uuid(2) +
                        "','f',1,'t2','p2'),('" + uuid(3) + "','f',1,'t1','p3');"));
  }
  auto r = s.result(digest(from, to));
  // Three conversations: had the persona face's review of message 3 won,
  // it would count under t1 with message 1.
  EXPECT_EQ(r["helped"], 3);
  EXPECT_EQ(r["historyIncomplete"], false);
  EXPECT_EQ(r["entries"].size(), 3u);

  // Without a review it has no conversation, and the history is incomplete.
  send(s, 4, "p4", "submitted", from + 40, false);
  r = s.result(digest(from, to));
  EXPECT_EQ(r["helped"], 3);
  EXPECT_EQ(r["historyIncomplete"], true);
}

TEST(ConversationCounts, EntriesStopAtTwoHundred) {
  for (int total : {200, 250}) {
    StoreSession s;
    send(s, 1, "a", "", kAt);
    auto db = open_store_directly(s.store());
    ASSERT_TRUE(db.exec(
        "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(total) + ") "
        "INSERT INTO local_message_outbox(id,source,draft,state,created_at) SELECT 'm'||i,'messages',"
        "'{\"peer\":\"a\"}','attempted'," + std::to_string(kAt) + "+i FROM n;"
        "INSERT INTO assisted_message_origins(message_id,draft_id) SELECT id,'" + uuid(1001) +
        "' FROM local_message_outbox WHERE id LIKE 'm%';"));
    auto r = s.result(digest(kAt, kAt + kDay));
    EXPECT_EQ(r["entries"].size(), 200u);
    EXPECT_EQ(r["entriesLimited"], total == 250);
    EXPECT_EQ(r["entries"][0]["messageId"], "m" + std::to_string(total));
    EXPECT_EQ(r["unconfirmed"], 1);
  }
}

TEST(ConversationCounts, ReportingAgainKeepsTheFirstTimeUnlessWithdrawnBetween) {
  StoreSession s;
  send(s, 1, "a", "submitted", kAt);
  send(s, 2, "b", "", kAt);
  Json prepared{{"id", uuid(3)}, {"source", "messages"}, {"peer", "a"}, {"route", ""}, {"text", "hi"}, {"created_at", kAt}};
  s.result({{"command", "prepare_message"}, {"draft", prepared}});
  auto report = [&](int n, bool on, std::int64_t now) {
    return counts("report", {{"messageId", uuid(n)}, {"reported", on}}, now);
  };
  auto reported_at = [&] {
    auto db = open_store_directly(s.store());
    return **sqlite::query_int64(db, "SELECT reported_at FROM wrong_send_reports");
  };
  EXPECT_EQ(s.result(report(1, true, kAt + 100)), (Json{{"owner", kOwner}, {"reported", true}}));
  s.result(report(1, true, kAt + 200));
  EXPECT_EQ(reported_at(), kAt + 100);
  s.result(report(1, false, kAt + 300));
  EXPECT_EQ(s.result(digest(kAt, kAt + kDay))["wrongSendReports"], 0);
  s.result(report(1, true, kAt + 400));
  EXPECT_EQ(reported_at(), kAt + 400);
  auto r = s.result(digest(kAt + 300, kAt + kDay));
  EXPECT_EQ(r["wrongSendReports"], 1);
  EXPECT_EQ(s.result(digest(kAt + 500, kAt + kDay))["wrongSendReports"], 0);
  EXPECT_EQ(s.error(report(3, true, kAt + 500)), "OperationConflict");  // still prepared, no conversation
  EXPECT_EQ(s.error(counts("report", {{"messageId", uuid(1)}, {"reported", 1}})), "InvalidPage");
}

}  // namespace
}  // namespace ostrel::worker::testing
