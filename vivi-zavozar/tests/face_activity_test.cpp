// The face activity log, the review queue, review preparation and the
// digest through the real worker, with messages claimed and finished
// through the sent-message ledger.
#include <gtest/gtest.h>

#include "face_actions.h"
#include "worker_session.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;
using namespace face_actions;

const std::string kHashA(64, '1');
const std::string kHashB(64, '2');

// The public face on with thread 1 (peer "p") and the work face on with
// thread 2 (peer "w"), each at revision 3 with a profile.
void open_faces(StoreSession& s) {
  for (const auto& a : {pub("profile", {{"revision", 0}, {"profile", profile()}}),
                        pub("audience", {{"revision", 1}, {"audience", entry(thread(1), "p")}}),
                        pub("enabled", {{"revision", 2}, {"enabled", true}}),
                        clone("work", "profile", {{"revision", 0}, {"profile", profile()}}),
                        clone("work", "audience", {{"revision", 1}, {"audience", entry(thread(2), "w")}}),
                        clone("work", "enabled", {{"revision", 2}, {"enabled", true}})}) {
    s.result(a);
  }
}

Json queued(const std::string& id, const char* face, const std::string& t, const std::string& peer,
            std::int64_t revision, const std::string& hash = kHashA, const char* decision = "answer") {
  return {{"face", face},       {"owner", "owner-1"}, {"threadId", t},           {"peer", peer},
          {"revision", revision}, {"draftId", id},    {"conversationHash", hash}, {"decision", decision},
          {"draft", "Hello"}};
}

Json save(Json draft, bool notify = true, bool background = false) {
  return queue("save", {{"draft", std::move(draft)}, {"notify", notify}, {"background", background}});
}

Json named(const char* face, const std::string& t, const std::string& peer, std::int64_t revision) {
  return {{"face", face}, {"threadId", t}, {"peer", peer}, {"revision", revision}};
}

TEST(FaceActivity, RecordChecksTheDraftBeforeItLogsIt) {
  StoreSession s;
  open_faces(s);
  for (std::int64_t now : {std::int64_t{0}, std::int64_t{253'402'300'800}}) {
    EXPECT_EQ(s.error(activity("digest", {{"from", 1}, {"to", 2}}, now)), "InvalidPage");
  }
  Json good{{"id", uuid(1)}, {"face", "public"}, {"threadId", thread(1)}, {"peer", "p"},
            {"revision", 3},  {"decision", "answer"}, {"factIds", {"bio"}}};
  auto with = [&](const char* key, Json value) {
    Json d = good;
    d[key] = std::move(value);
    return d;
  };
  Json no_facts = with("factIds", Json::array());
  struct Case {
    const char* name;
    Json args;
    const char* error;
  };
  const Case cases[] = {
      {"upper-case thread", with("threadId", std::string(63, 'a') + "B"), "InvalidPage"},
      {"321-byte peer", with("peer", std::string(321, 'p')), "InvalidPage"},
      {"peer with a space", with("peer", "a b"), "InvalidPage"},
      {"four facts", with("factIds", {"bio", "bio", "bio", "bio"}), "InvalidPage"},
      {"unknown key", with("extra", 1), "InvalidPage"},
      {"answer without facts", no_facts, "InvalidPage"},
      {"needs_you with a fact", with("decision", "needs_you"), "InvalidPage"},
      {"background without a turn", with("background", true), "InvalidPage"},
      {"a stale revision", with("revision", 2), "OperationConflict"},
      {"another peer", with("peer", "q"), "OperationConflict"},
      {"a link beyond the list", with("factIds", {"link_1"}), "InvalidPage"},
      {"an unknown fact", with("factIds", {"faq_x"}), "InvalidPage"},
      {"a public added fact", with("factIds", {"faq_1"}), "InvalidPage"},
  };
  for (const auto& c : cases) EXPECT_EQ(s.error(activity("record", c.args)), c.error) << c.name;
  // An id of upper-case digits and hyphens in any arrangement is accepted.
  EXPECT_EQ(s.result(activity("record", with("id", "ABCDEF-0123456789-ABCDEF-0123456789A")))["recorded"], true);
  s.result(activity("record", with("factIds", {"bio", "link_+0", "faq_0"})));
  EXPECT_EQ(s.error(activity("record", with("factIds", {"bio", "link_+0", "faq_0"}))), "Storage");
  Json needs = no_facts;
  needs["decision"] = "needs_you";
  needs["id"] = uuid(2);
  s.result(activity("record", needs));
  auto db = open_store_directly(s.store());
  auto stmt = db.prepare("SELECT kind,topics FROM face_events ORDER BY seq");
  ASSERT_TRUE(stmt);
  std::vector<std::string> rows;
  while (*stmt->step() == sqlite::Step::Row) rows.push_back(stmt->column_text(0) + " " + stmt->column_text(1));
  EXPECT_EQ(rows, (std::vector<std::string>{R"(review ["Public biography"])",
                                            R"(review ["Public biography","Approved link","Where?"])",
                                            R"(needs_you ["Needs a personal answer"])"}));
}

TEST(FaceActivity, FactsAddedAfterTheAnswersFollowTheFaceAndItsScopes) {
  StoreSession s;
  Json twice{{"bio", "Busy"}, {"faqs", {{{"question", "Kids?"}, {"answer", "Two"}}, {{"question", "Kids?"}, {"answer", "2"}}}},
             {"links", Json::array()}};
  for (const char* face : {"work", "friends", "family"}) {
    for (const auto& a : {clone(face, "profile", {{"revision", 0}, {"profile", twice}}),
                          clone(face, "audience", {{"revision", 1}, {"audience", entry(thread(std::string(face).size()), "p")}}),
                          clone(face, "enabled", {{"revision", 2}, {"enabled", true}})}) {
      s.result(a);
    }
  }
  int n = 10;
  auto labels = [&](const char* face, std::int64_t revision, Json facts) -> Json {
    auto id = uuid(++n);
    auto reply = s.call(record_answer(id, face, thread(std::string(face).size()), "p", revision, facts));
    if (reply.contains("error")) return reply["error"];
    auto db = open_store_directly(s.store());
    auto stmt = db.prepare("SELECT topics FROM face_events WHERE event_id='" + id + "'");
    EXPECT_TRUE(stmt && stmt->step());
    return *json::parse_strict(stmt->column_text(0));
  };
  EXPECT_EQ(labels("work", 3, {"bio", "faq_0"}), Json({"Current projects", "Kids?"}));
  EXPECT_EQ(labels("work", 3, {"faq_1", "faq_0"}), Json({"Kids?"}));
  EXPECT_EQ(labels("work", 3, {"faq_2"}), "InvalidPage");  // availability off
  EXPECT_EQ(labels("friends", 3, {"faq_2", "faq_3"}), Json({"Greeting", "Light banter"}));
  EXPECT_EQ(labels("friends", 3, {"faq_4"}), "InvalidPage");
  EXPECT_EQ(labels("family", 3, {"bio"}), Json({"Family brief"}));
  EXPECT_EQ(labels("family", 3, {"faq_2"}), "InvalidPage");
  s.result(clone("work", "scopes", {{"revision", 3}, {"scopes", {{"availability", true}}}}));
  s.result(clone("family", "scopes", {{"revision", 3}, {"scopes", {{"location", true}}}}));
  EXPECT_EQ(labels("work", 4, {"faq_2", "faq_7", "faq_5"}), Json({"Meeting options"}));
  EXPECT_EQ(labels("work", 4, {"faq_8"}), "InvalidPage");
  EXPECT_EQ(labels("family", 4, {"faq_2"}), Json({"City/country"}));
}

TEST(FaceQueue, CandidatesListEnabledFacesInNameOrder) {
  StoreSession s;
  EXPECT_EQ(s.result(queue("candidates", nullptr))["items"], Json::array());
  open_faces(s);
  for (const char* face : {"family", "friends"}) {
    s.result(clone(face, "audience", {{"revision", 0}, {"audience", entry(thread(std::string(face).size() + 10), "x")}}));
    s.result(clone(face, "enabled", {{"revision", 1}, {"enabled", true}}));
  }
  auto items = s.result(queue("candidates", nullptr))["items"];
  std::vector<std::string> order;
  for (const auto& item : items) order.push_back(item["face"].get<std::string>());
  EXPECT_EQ(order, (std::vector<std::string>{"family", "friends", "public", "work"}));
  EXPECT_EQ(items[2], Json({{"face", "public"}, {"threadId", thread(1)}, {"peer", "p"}, {"revision", 3},
                            {"turnHash", nullptr}, {"notification", nullptr}, {"wrappedHash", nullptr}}));
  // A conversation with an active mission waits until the mission ends.
  auto db = open_store_directly(s.store());
  ASSERT_TRUE(db.exec("INSERT INTO auto_reply_missions(id,thread_id,person_id,peer,kind,goal,offers,state,created_at,"
                      "updated_at) VALUES('m1','" + thread(1) + "','pa','p','meeting','Lunch','[]','active',1,1)"));
  EXPECT_EQ(s.result(queue("candidates", nullptr))["items"].size(), 3u);
}

TEST(FaceQueue, ANotificationIsClaimedOnce) {
  StoreSession s;
  open_faces(s);
  s.result(record_answer(uuid(1), "public", thread(1), "p", 3));
  EXPECT_EQ(s.result(save(queued(uuid(1), "public", thread(1), "p", 3)))["saved"], true);
  EXPECT_EQ(s.result(queue("candidates", nullptr))["items"][0]["notification"], uuid(1));
  Json claim = named("public", thread(1), "p", 3);
  claim["notification"] = uuid(9);
  EXPECT_EQ(s.result(queue("claim_notification", claim))["claimed"], false);
  claim["notification"] = uuid(1);
  EXPECT_EQ(s.result(queue("claim_notification", claim))["claimed"], true);
  EXPECT_EQ(s.result(queue("claim_notification", claim))["claimed"], false);
  auto item = s.result(queue("candidates", nullptr))["items"][0];
  EXPECT_EQ(item["notification"], nullptr);
  EXPECT_EQ(item["turnHash"], kHashA);
  EXPECT_EQ(s.result(queue("get", named("public", thread(1), "p", 3)))["draft"]["draftId"], uuid(1));
  // The same event saved again with a notification owes one again.
  s.result(save(queued(uuid(1), "public", thread(1), "p", 3)));
  EXPECT_EQ(s.result(queue("candidates", nullptr))["items"][0]["notification"], uuid(1));
  // A change of the face hides the entry at the old revision.
  s.result(pub("profile", {{"revision", 3}, {"profile", profile("New")}}));
  EXPECT_EQ(s.error(queue("get", named("public", thread(1), "p", 3))), "OperationConflict");
  EXPECT_EQ(s.result(queue("get", named("public", thread(1), "p", 4)))["draft"], nullptr);
}

TEST(FaceQueue, SaveRefusesWhatItCannotTrust) {
  StoreSession s;
  open_faces(s);
  s.result(record_answer(uuid(1), "public", thread(1), "p", 3));
  s.result(record_answer(uuid(2), "public", thread(1), "p", 3));
  Json other_owner = queued(uuid(1), "public", thread(1), "p", 3);
  other_owner["owner"] = "owner-2";
  Json no_face = queued(uuid(1), "public", thread(1), "p", 3);
  no_face.erase("face");
  Json long_text = queued(uuid(1), "public", thread(1), "p", 3);
  long_text["draft"] = std::string(2101, 'x');
  struct Case {
    const char* name;
    Json draft;
    const char* error;
  };
  const Case cases[] = {
      {"another owner", other_owner, "OwnerMismatch"},
      {"no such face", queued(uuid(1), "boss", thread(1), "p", 3), "OwnerMismatch"},
      {"another decision", queued(uuid(1), "public", thread(1), "p", 3, kHashA, "maybe"), "InvalidPage"},
      {"upper-case thread", queued(uuid(1), "public", std::string(63, 'a') + "A", "p", 3), "InvalidPage"},
      {"2101 characters", long_text, "InvalidPage"},
      {"the wrong kind", queued(uuid(1), "public", thread(1), "p", 3, kHashA, "needs_you"), "OperationConflict"},
      {"an unrecorded draft", queued(uuid(7), "public", thread(1), "p", 3), "OperationConflict"},
      {"a stale revision", queued(uuid(1), "public", thread(1), "p", 2), "OperationConflict"},
  };
  for (const auto& c : cases) EXPECT_EQ(s.error(save(c.draft)), c.error) << c.name;
  long_text["draft"] = std::string(2100, 'x');
  s.result(save(long_text));
  // A draft without a face is the public face's; an older event never replaces a newer one.
  s.result(save([&] { Json d = no_face; d["draftId"] = uuid(2); return d; }()));
  EXPECT_EQ(s.error(save(no_face)), "OperationConflict");
  EXPECT_EQ(s.result(queue("get", named("public", thread(1), "p", 3)))["draft"]["draftId"], uuid(2));
}

TEST(FaceQueue, AWrappedTurnHidesItsDraftAndRefusesBackgroundOnes) {
  StoreSession s;
  open_faces(s);
  EXPECT_EQ(s.error(activity("wrap", {{"face", "public"}, {"threadId", thread(1)}, {"wrapped", true}})),
            "OperationConflict");
  Json rec = record_answer(uuid(1), "public", thread(1), "p", 3);
  rec["args"]["turnHash"] = kHashA;
  rec["args"]["background"] = true;
  s.result(rec);
  s.result(save(queued(uuid(1), "public", thread(1), "p", 3), true, true));
  s.result(activity("wrap", {{"face", "public"}, {"threadId", thread(1)}, {"wrapped", true}}));
  EXPECT_EQ(s.result(queue("get", named("public", thread(1), "p", 3)))["draft"], nullptr);
  auto item = s.result(queue("candidates", nullptr))["items"][0];
  EXPECT_EQ(item["wrappedHash"], kHashA);
  EXPECT_EQ(item["turnHash"], kHashA);
  EXPECT_EQ(item["notification"], nullptr);
  rec["args"]["id"] = uuid(2);
  EXPECT_EQ(s.error(rec), "OperationConflict");
  EXPECT_EQ(s.error(save(queued(uuid(1), "public", thread(1), "p", 3), true, true)), "OperationConflict");
  s.result(save(queued(uuid(1), "public", thread(1), "p", 3), true, false));
  // A draft the owner asks for reopens the turn.
  rec["args"]["background"] = false;
  s.result(rec);
  EXPECT_EQ(s.result(queue("candidates", nullptr))["items"][0]["wrappedHash"], nullptr);
}

Json prepare_public(int n, const std::string& peer, std::int64_t revision, Json activity_id = nullptr) {
  return pub("prepare_review", {{"revision", revision}, {"audience", entry(thread(1), "p")},
                                {"draft", message_draft(n, peer)}, {"activityId", std::move(activity_id)}});
}
Json prepare_work(int n, const std::string& peer, std::int64_t revision, Json activity_id = nullptr) {
  return clone("work", "prepare_review", {{"revision", revision}, {"audience", entry(thread(2), "w")},
                                          {"contextHash", kHashB}, {"draft", message_draft(n, peer)},
                                          {"activityId", std::move(activity_id)}});
}
Json claim(int n, std::int64_t now = kNow) { return {{"command", "claim_message"}, {"id", uuid(n)}, {"now", now}}; }
Json finish(int n, const char* state) {
  return {{"command", "finish_message"}, {"id", uuid(n)}, {"state", state}, {"now", kNow + 5}};
}
std::int64_t ledger_rows(StoreSession& s, int n) {
  auto db = open_store_directly(s.store());
  auto stmt = db.prepare("SELECT count(*) FROM local_message_outbox WHERE id='" + uuid(n) + "'");
  EXPECT_TRUE(stmt && stmt->step());
  return stmt->column_int64(0);
}

TEST(FaceReview, APreparedAnswerIsTiedToOneFaceOnce) {
  StoreSession s;
  open_faces(s);
  auto first = s.result(prepare_public(1, "p", 3));
  EXPECT_EQ(first["publicFace"], Json({{"revision", 3}, {"threadId", thread(1)}, {"peer", "p"}}));
  EXPECT_EQ(first["cloneFace"], nullptr);
  EXPECT_EQ(s.error(prepare_public(1, "p", 3)), "OperationConflict");
  EXPECT_EQ(s.error(prepare_work(1, "w", 3)), "OperationConflict");  // another peer's draft of the same id
  // A draft to another peer rolls its ledger row back.
  EXPECT_EQ(s.error(prepare_public(2, "q", 3)), "OperationConflict");
  EXPECT_EQ(ledger_rows(s, 2), 0);
  EXPECT_EQ(s.error(prepare_work(3, "q", 3)), "OperationConflict");
  EXPECT_EQ(ledger_rows(s, 3), 0);
  auto work = s.result(prepare_work(4, "w", 3));
  EXPECT_EQ(work["cloneFace"], Json({{"face", "work"}, {"revision", 3}, {"threadId", thread(2)}, {"peer", "w"},
                                     {"contextHash", kHashB}}));
  EXPECT_EQ(s.error(prepare_work(4, "w", 3)), "OperationConflict");
  EXPECT_EQ(s.error(prepare_work(5, "w", 2)), "OperationConflict");
  EXPECT_EQ(s.error(clone("work", "prepare_review", {{"revision", 3}, {"audience", entry(thread(2), "w")},
                                                      {"contextHash", "x"}, {"draft", message_draft(6, "w")}})),
            "InvalidPage");
  // An activity id binds only a recorded review of that conversation.
  EXPECT_EQ(s.error(prepare_public(7, "p", 3, uuid(70))), "OperationConflict");
  EXPECT_EQ(ledger_rows(s, 7), 0);
  EXPECT_EQ(s.error(prepare_public(7, "p", 3, 5)), "InvalidPage");
}

TEST(FaceReview, AClaimedAnswerLeavesTheQueueAndCountsAsHelped) {
  StoreSession s;
  open_faces(s);
  s.result(record_answer(uuid(1), "public", thread(1), "p", 3));
  s.result(save(queued(uuid(1), "public", thread(1), "p", 3)));
  s.result(prepare_public(10, "p", 3, uuid(1)));
  auto claimed = s.result(claim(10));
  EXPECT_EQ(claimed["claimed"], true);
  EXPECT_EQ(claimed["state"], "attempted");
  EXPECT_EQ(s.result(queue("get", named("public", thread(1), "p", 3)))["draft"], nullptr);
  auto window = activity("digest", {{"from", kNow - 100}, {"to", kNow + 100}});
  auto face = s.result(window)["faces"][0];
  EXPECT_EQ(face["entries"][0]["state"], "unconfirmed");
  EXPECT_EQ(face["unconfirmed"], 1);
  s.result(finish(10, "submitted"));
  auto digest = s.result(window);
  EXPECT_EQ(digest["helped"], 1);
  face = digest["faces"][0];
  EXPECT_EQ(face["face"], "public");
  EXPECT_EQ(face["entries"][0], Json({{"threadId", thread(1)}, {"peer", "p"}, {"topics", {"Public biography"}},
                                      {"state", "submitted"}, {"at", kNow + 5}, {"helped", true},
                                      {"unconfirmed", false}}));
  EXPECT_EQ(digest["historyIncomplete"], false);
}

TEST(FaceReview, AChangedFaceExpiresItsReviews) {
  StoreSession s;
  open_faces(s);
  s.result(record_answer(uuid(1), "work", thread(2), "w", 3));
  s.result(prepare_work(10, "w", 3, uuid(1)));
  s.result(clone("work", "profile", {{"revision", 3}, {"profile", profile()}}));
  EXPECT_EQ(s.result(claim(10))["claimed"], false);
  auto digest = s.result(activity("digest", {{"from", kNow - 100}, {"to", kNow + 100}}));
  EXPECT_EQ(digest["faces"][1]["expired"], 1);
  EXPECT_EQ(digest["faces"][1]["entries"][0]["state"], "expired");
  // Wrapping up the conversation cancels its prepared face messages.
  s.result(activity("wrap", {{"face", "work"}, {"threadId", thread(2)}, {"wrapped", true}}));
  EXPECT_EQ(s.result({{"command", "message_record"}, {"id", uuid(10)}})["state"], "cancelled");
  digest = s.result(activity("digest", {{"from", kNow - 100}, {"to", kNow + 100}}));
  EXPECT_EQ(digest["wrappedUp"], 1);
  EXPECT_EQ(digest["faces"][1]["wrappedUp"], 1);
}

TEST(FaceDigest, TheWindowIsAtMostThirtyOneDays) {
  StoreSession s;
  auto digest = [&](Json from, Json to) { return activity("digest", {{"from", from}, {"to", to}}, kNow); };
  auto empty = s.result(digest(kNow - 2'678'400, kNow));
  ASSERT_EQ(empty["faces"].size(), 4u);
  for (const auto& face : empty["faces"]) {
    EXPECT_EQ(face["conversations"], 0);
    EXPECT_EQ(face["entriesLimited"], false);
  }
  EXPECT_EQ(empty["counting"],
            "Reviewed clone messages submitted to Messages; delivery is unverified. Wrapped up is marked by you.");
  s.result(digest(kNow, kNow + 86'400));
  for (auto [from, to] : {std::pair{Json(kNow - 2'678'401), Json(kNow)}, {Json(kNow), Json(kNow)},
                          {Json(kNow), Json(kNow + 86'401)}, {Json(5.0), Json(kNow)}}) {
    EXPECT_EQ(s.error(digest(from, to)), "InvalidPage") << from << " " << to;
  }
}

TEST(FaceDigest, EntriesStopAtTwoHundred) {
  for (int total : {200, 201}) {
    StoreSession s;
    s.result(pub("state"));
    auto db = open_store_directly(s.store());
    ASSERT_TRUE(db.exec("BEGIN"));
    for (int n = 0; n < total; ++n) {
      ASSERT_TRUE(db.exec("INSERT INTO face_events(event_id,face,thread_id,peer,kind,topics,at) VALUES('e" +
                          numbered("", n) + "','friends','" + thread(n) + "','p','needs_you','[]'," +
                          numbered("", kNow + n) + ")"));
    }
    ASSERT_TRUE(db.exec("COMMIT"));
    auto face = s.result(activity("digest", {{"from", kNow}, {"to", kNow + 1000}}))["faces"][2];
    EXPECT_EQ(face["conversations"], total);
    EXPECT_EQ(face["needsYou"], total);
    EXPECT_EQ(face["entries"].size(), 200u);
    EXPECT_EQ(face["entriesLimited"], total > 200);
    EXPECT_EQ(face["entries"][0]["threadId"], thread(total - 1));
  }
}

TEST(FaceDigest, StatesFollowTheLatestEventThatMayMoveThem) {
  StoreSession s;
  s.result(pub("state"));
  {
    auto db = open_store_directly(s.store());
    // Thread 1 (work): review r1, its message m1 attempted, a newer review
    // r2, then m1 submitted: r2 stands, but the thread was helped.
    // Thread 2 (friends): review, wrapped, then an outcome: wrapped stands.
    // Thread 3: a review of family, then a wrap-up by work: family holds it.
    // Thread 4 (work): a review whose message stopped at attempted.
    ASSERT_TRUE(db.exec(
        "INSERT INTO face_events(event_id,face,thread_id,peer,kind,topics,at) VALUES"
        "('r1','work','" + thread(1) + "','p','review','[\"A\"]',100),"
        "('message:m1:attempted','work','" + thread(1) + "','p','attempted','[]',101),"
        "('r2','work','" + thread(1) + "','p','review','[]',102),"
        "('message:m1:submitted','work','" + thread(1) + "','p','submitted','[]',103),"
        "('r3','friends','" + thread(2) + "','p','review','[]',104),"
        "('w3','friends','" + thread(2) + "','p','wrapped','[]',105),"
        "('message:m3:cancelled','friends','" + thread(2) + "','p','cancelled','[]',106),"
        "('r4','family','" + thread(3) + "','p','needs_you','[\"Needs a personal answer\"]',107),"
        "('w4','work','" + thread(3) + "','p','wrapped','[]',108),"
        "('r5','work','" + thread(4) + "','p','review','[]',109),"
        "('message:m5:attempted','work','" + thread(4) + "','p','attempted','[]',110);"
        "INSERT INTO face_message_origins(message_id,activity_id) VALUES('m1','r1'),('m3','r3'),('m5','r5');"));
  }
  auto digest = s.result(activity("digest", {{"from", 100}, {"to", 200}}, 150));
  auto entry = [&](int face, int n) {
    for (const auto& e : digest["faces"][face]["entries"]) {
      if (e["threadId"] == thread(n)) return e;
    }
    return Json();
  };
  EXPECT_EQ(entry(1, 1)["state"], "expired");  // r2 has no draft authority
  EXPECT_EQ(entry(1, 1)["helped"], true);
  EXPECT_EQ(entry(1, 1)["topics"], Json({"A"}));
  EXPECT_EQ(entry(2, 2)["state"], "wrapped");
  EXPECT_EQ(entry(3, 3)["state"], "needs_you");
  EXPECT_EQ(entry(1, 3)["state"], "wrapped");
  EXPECT_EQ(entry(1, 4)["state"], "unconfirmed");
  EXPECT_EQ(entry(1, 4)["unconfirmed"], true);
  EXPECT_EQ(digest["helped"], 1);
  EXPECT_EQ(digest["wrappedUp"], 1);  // thread 3 is held by family's needs_you
  EXPECT_EQ(digest["faces"][1]["conversations"], 3);
  EXPECT_EQ(digest["faces"][1]["entries"][0]["threadId"], thread(4));  // the latest first
}

}  // namespace
}  // namespace ostrel::worker::testing
