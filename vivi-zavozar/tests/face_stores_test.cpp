// The public and clone face stores through the real worker: states,
// revisions, profile limits, audiences and their hold on automatic replies.
#include <gtest/gtest.h>

#include "face_actions.h"
#include "worker_session.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;
using namespace face_actions;

std::string chars(const char* one, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += one;
  return out;
}

TEST(FaceStores, FreshStoreStartsEveryFaceEmptyAtRevisionZero) {
  StoreSession s;
  auto p = s.result(pub("state"));
  EXPECT_EQ(p, Json({{"owner", "owner-1"}, {"revision", 0}, {"enabled", false}, {"disclosure", true},
                     {"reviewRequired", true}, {"profile", {{"bio", ""}, {"faqs", Json::array()}, {"links", Json::array()}}},
                     {"audience", Json::array()}}))
      << p.dump();
  for (const char* face : {"work", "friends", "family"}) {
    auto c = s.result(clone(face, "state"));
    EXPECT_EQ(c["face"], face);
    EXPECT_EQ(c["revision"], 0);
    EXPECT_EQ(c["enabled"], false);
    EXPECT_EQ(c["disclosure"], true);
    EXPECT_EQ(c["scopes"], Json({{"availability", false}, {"location", false}}));
    EXPECT_EQ(c["audience"], Json::array());
  }
  EXPECT_EQ(s.error(clone("public", "state")), "InvalidPage");
}

TEST(FaceStores, ChangesNameTheRevisionTheyWereMadeFrom) {
  StoreSession s;
  for (const auto& a : {pub("enabled", {{"revision", 0}, {"enabled", true}}),
                        clone("work", "enabled", {{"revision", 0}, {"enabled", true}})}) {
    EXPECT_EQ(s.result(a)["revision"], 1);
    EXPECT_EQ(s.error(a), "OperationConflict");
  }
  for (Json revision : {Json(1.0), Json(-1), Json("1"), Json(nullptr)}) {
    EXPECT_EQ(s.error(pub("enabled", {{"revision", revision}, {"enabled", false}})), "InvalidPage") << revision;
    EXPECT_EQ(s.error(clone("friends", "enabled", {{"revision", revision}, {"enabled", false}})), "InvalidPage");
  }
  EXPECT_EQ(s.error(pub("rename", {{"revision", 1}})), "InvalidPage");
  EXPECT_EQ(s.error(pub("rename", {{"revision", 0}})), "OperationConflict");
  EXPECT_EQ(s.error(clone("work", "rename", {{"revision", 1}})), "InvalidPage");
  EXPECT_EQ(s.error(clone("work", "rename", {{"revision", 7}})), "OperationConflict");
  EXPECT_EQ(s.error(pub("enabled", {{"revision", 1}, {"enabled", "yes"}})), "InvalidPage");
  // Turning the disclosure off needs the owner's acknowledgement.
  EXPECT_EQ(s.error(pub("disclosure", {{"revision", 1}, {"disclosure", false}})), "OperationConflict");
  EXPECT_EQ(s.result(pub("state"))["revision"], 1);
  auto off = s.result(pub("disclosure", {{"revision", 1}, {"disclosure", false}, {"acknowledged", true}}));
  EXPECT_EQ(off["disclosure"], false);
  EXPECT_EQ(off["revision"], 2);
}

TEST(FaceStores, ProfilesKeepTheirLimits) {
  struct Case {
    const char* name;
    Json profile;
    bool accepted;
  };
  Json faq{{"question", "Q?"}, {"answer", "A"}};
  auto faqs = [&](int n) { return Json(std::vector<Json>(n, faq)); };
  auto links = [](int n) { return Json(std::vector<Json>(n, "https://example.org")); };
  auto with = [](Json p, const char* key, Json value) {
    p[key] = std::move(value);
    return p;
  };
  const Json base{{"bio", ""}, {"faqs", Json::array()}, {"links", Json::array()}};
  const Case cases[] = {
      {"2000 multibyte characters", with(base, "bio", chars("é", 2000)), true},
      {"2001 multibyte characters", with(base, "bio", chars("é", 2001)), false},
      {"a line feed", with(base, "bio", "one\ntwo"), true},
      {"a tab", with(base, "bio", "one\ttwo"), false},
      {"30 answers", with(base, "faqs", faqs(30)), true},
      {"31 answers", with(base, "faqs", faqs(31)), false},
      {"20 links", with(base, "links", links(20)), true},
      {"21 links", with(base, "links", links(21)), false},
      {"a question of spaces", with(base, "faqs", {{{"question", "   "}, {"answer", "A"}}}), false},
      {"an answer of 1000", with(base, "faqs", {{{"question", "Q"}, {"answer", chars("a", 1000)}}}), true},
      {"an answer of 1001", with(base, "faqs", {{{"question", "Q"}, {"answer", chars("a", 1001)}}}), false},
      {"the bare prefix", with(base, "links", {"https://"}), false},
      {"the prefix and one", with(base, "links", {"https://a"}), true},
      {"another scheme", with(base, "links", {"http://example.org"}), false},
      {"a link with a space", with(base, "links", {"https://a b"}), false},
      {"an extra key", with(base, "extra", 1), false},
      {"no links", Json{{"bio", ""}, {"faqs", Json::array()}}, false},
  };
  StoreSession s;
  std::int64_t revision = 0;
  for (const auto& c : cases) {
    auto reply = s.call(clone("family", "profile", {{"revision", revision}, {"profile", c.profile}}));
    EXPECT_EQ(reply.contains("result"), c.accepted) << c.name << " " << reply.dump();
    if (reply.contains("result")) {
      EXPECT_EQ(reply["result"]["profile"], c.profile) << c.name;
      ++revision;
    } else {
      EXPECT_EQ(reply["error"], "InvalidPage") << c.name;
    }
  }
  // The public face shares the rule and stores the profile as given.
  EXPECT_EQ(s.result(pub("profile", {{"revision", 0}, {"profile", profile(" padded ")}}))["profile"]["bio"], " padded ");
  EXPECT_EQ(s.error(pub("profile", {{"revision", 1}, {"profile", with(base, "faqs", faqs(31))}})), "InvalidPage");
}

TEST(FaceStores, ScopesBelongToTheirFaces) {
  struct Case {
    const char* face;
    Json scopes;
    bool accepted;
  };
  const Case cases[] = {
      {"work", {{"availability", true}}, true},        {"friends", {{"availability", true}}, false},
      {"family", {{"availability", true}}, false},     {"family", {{"location", true}}, true},
      {"work", {{"location", true}}, false},           {"work", {{"availability", true}, {"location", true}}, false},
      {"work", Json::object(), true},                  {"work", {{"other", false}}, false},
      {"work", {{"availability", 1}}, false},          {"work", nullptr, false},
  };
  for (const auto& c : cases) {
    StoreSession s;
    auto reply = s.call(clone(c.face, "scopes", {{"revision", 0}, {"scopes", c.scopes}}));
    EXPECT_EQ(reply.contains("result"), c.accepted) << c.face << " " << c.scopes.dump() << " " << reply.dump();
  }
}

TEST(FaceStores, AudienceEntriesAreCheckedAndCapped) {
  struct Case {
    const char* name;
    Json entry;
  };
  const Case bad[] = {
      {"upper-case hex", entry(std::string(63, 'a') + "A", "p")}, {"63 characters", entry(std::string(63, 'a'), "p")},
      {"65 characters", entry(std::string(65, 'a'), "p")},         {"a space", entry(thread(1), "a b")},
      {"a trailing space", entry(thread(1), "ab ")},               {"a tab", entry(thread(1), "a\tb")},
      {"a no-break space", entry(thread(1), "a\u00a0b")},          {"321 bytes", entry(thread(1), std::string(321, 'p'))},
      {"an extra key", Json{{"threadId", thread(1)}, {"peer", "p"}, {"allowed", true}, {"x", 1}}},
  };
  StoreSession s;
  for (const auto& c : bad) {
    EXPECT_EQ(s.error(pub("audience", {{"revision", 0}, {"audience", c.entry}})), "InvalidPage") << c.name;
    EXPECT_EQ(s.error(clone("work", "audience", {{"revision", 0}, {"audience", c.entry}})), "InvalidPage") << c.name;
  }
  EXPECT_EQ(s.result(clone("work", "audience", {{"revision", 0}, {"audience", entry(thread(1), std::string(320, 'p'))}}))
                ["revision"],
            1);
  // Removing a thread that is not there still counts as a change.
  EXPECT_EQ(s.result(pub("audience", {{"revision", 0}, {"audience", entry(thread(9), "p", false)}}))["revision"], 1);
}

// Fills the audiences with 200 threads and a held automatic reply and an
// active mission for thread 1000.
void fill(StoreSession& s, const char* table, const char* face) {
  auto db = open_store_directly(s.store());
  ASSERT_TRUE(db.exec("BEGIN"));
  for (int n = 0; n < 200; ++n) {
    std::string sql = std::string("INSERT INTO ") + table + "(thread_id," + (face ? "face," : "") + "peer) VALUES('" +
                      thread(n) + "'," + (face ? std::string("'") + face + "'," : "") + "'p')";
    ASSERT_TRUE(db.exec(sql));
  }
  ASSERT_TRUE(db.exec("INSERT INTO auto_reply_outbox(id,thread_id,person_id,peer,received_at,owner_out_at,text,state,"
                      "due_at,created_at,updated_at) VALUES('h1','" + thread(1000) + "','pa','p',1,1,'Hi','held',5,1,1)"));
  ASSERT_TRUE(db.exec("INSERT INTO auto_reply_missions(id,thread_id,person_id,peer,kind,goal,offers,state,created_at,"
                      "updated_at) VALUES('m1','" + thread(1000) + "','pa','p','meeting','Lunch','[]','active',1,1)"));
  ASSERT_TRUE(db.exec("COMMIT"));
}

Json held_and_active(StoreSession& s) {
  auto db = open_store_directly(s.store());
  auto stmt = db.prepare("SELECT (SELECT state||'/'||coalesce(reason,'') FROM auto_reply_outbox WHERE id='h1'),"
                         "(SELECT state FROM auto_reply_missions WHERE id='m1')");
  EXPECT_TRUE(stmt && stmt->step());
  return Json::array({stmt->column_text(0), stmt->column_text(1)});
}

TEST(FaceStores, TheTwoHundredAndFirstThreadIsRefusedWithItsCancellationsRolledBack) {
  const std::string cancelled = "cancelled/This conversation uses a reviewed clone face";
  {
    StoreSession s;
    s.result(pub("state"));
    fill(s, "public_face_audience", nullptr);
    EXPECT_EQ(s.error(pub("audience", {{"revision", 0}, {"audience", entry(thread(1000), "p")}})), "InvalidPage");
    EXPECT_EQ(held_and_active(s), Json::array({"held/", "active"}));
    // Re-adding one of the 200 with a new peer is a change like any other.
    auto again = s.result(pub("audience", {{"revision", 0}, {"audience", entry(thread(5), "q")}}));
    EXPECT_EQ(again["audience"].size(), 200u);
    for (const auto& listed : again["audience"]) {
      if (listed["threadId"] == thread(5)) EXPECT_EQ(listed["peer"], "q");
    }
    // Room again: the thread goes in and its automatic replies and missions end.
    s.result(pub("audience", {{"revision", 1}, {"audience", entry(thread(0), "p", false)}}));
    s.result(pub("audience", {{"revision", 2}, {"audience", entry(thread(1000), "p")}}));
    EXPECT_EQ(held_and_active(s), Json::array({cancelled, "cancelled"}));
  }
  for (const char* face : {"work", "friends"}) {
    StoreSession s;
    s.result(pub("state"));
    fill(s, "clone_face_audience", face);
    EXPECT_EQ(s.error(clone(face, "audience", {{"revision", 0}, {"audience", entry(thread(1000), "p")}})), "InvalidPage");
    EXPECT_EQ(held_and_active(s), Json::array({"held/", "active"}));
    // Other faces are not full; the work face leaves the mission running.
    const char* other = std::string(face) == "work" ? "friends" : "work";
    s.result(clone(other, "audience", {{"revision", 0}, {"audience", entry(thread(1000), "p")}}));
    EXPECT_EQ(held_and_active(s), Json::array({cancelled, std::string(other) == "work" ? "active" : "cancelled"}));
  }
}

TEST(FaceStores, AThreadBelongsToOneFace) {
  StoreSession s;
  s.result(pub("audience", {{"revision", 0}, {"audience", entry(thread(1), "p")}}));
  s.result(pub("audience", {{"revision", 1}, {"audience", entry(thread(2), "p")}}));
  // A clone face takes the thread from the public face, raising its revision once.
  s.result(clone("friends", "audience", {{"revision", 0}, {"audience", entry(thread(1), "p")}}));
  auto p = s.result(pub("state"));
  EXPECT_EQ(p["revision"], 3);
  EXPECT_EQ(p["audience"], Json::array({{{"threadId", thread(2)}, {"peer", "p"}}}));
  s.result(clone("friends", "audience", {{"revision", 1}, {"audience", entry(thread(7), "p")}}));
  EXPECT_EQ(s.result(pub("state"))["revision"], 3);
  // The public face cannot take a clone face's thread; another clone face can.
  EXPECT_EQ(s.error(pub("audience", {{"revision", 3}, {"audience", entry(thread(1), "p")}})), "OperationConflict");
  s.result(clone("family", "audience", {{"revision", 0}, {"audience", entry(thread(1), "p")}}));
  EXPECT_EQ(s.result(clone("friends", "state"))["audience"].size(), 1u);
  EXPECT_EQ(s.result(clone("friends", "state"))["revision"], 2);
  // Removing another face's thread leaves it and still counts.
  auto removed = s.result(clone("work", "audience", {{"revision", 0}, {"audience", entry(thread(1), "p", false)}}));
  EXPECT_EQ(removed["revision"], 1);
  EXPECT_EQ(s.result(clone("family", "state"))["audience"].size(), 1u);
  // The automatic replies see every face's threads as managed.
  auto managed = s.result({{"command", "auto_reply"}, {"operation", "state"}, {"args", Json::object()}, {"now", kNow}});
  EXPECT_EQ(managed["managedThreads"], Json::array({thread(1), thread(2), thread(7)}));
}

TEST(FaceStores, ContextNeedsTheFaceOnAndTheConversationListed) {
  StoreSession s;
  s.result(clone("work", "audience", {{"revision", 0}, {"audience", entry(thread(1), "p")}}));
  auto context = [&](std::int64_t revision, Json e) {
    return s.call(clone("work", "context", {{"revision", revision}, {"audience", std::move(e)}}));
  };
  EXPECT_EQ(context(1, entry(thread(1), "p"))["error"], "OperationConflict");  // face off
  s.result(clone("work", "enabled", {{"revision", 1}, {"enabled", true}}));
  auto c = context(2, entry(thread(1), "p"))["result"];
  EXPECT_EQ(c["threadId"], thread(1));
  EXPECT_EQ(c["face"], "work");
  EXPECT_FALSE(c.contains("enabled"));
  EXPECT_FALSE(c.contains("audience"));
  EXPECT_EQ(context(2, entry(thread(1), "q"))["error"], "OperationConflict");
  EXPECT_EQ(context(2, entry(thread(1), "p", false))["error"], "OperationConflict");
  EXPECT_EQ(context(1, entry(thread(1), "p"))["error"], "OperationConflict");
  s.result(pub("audience", {{"revision", 0}, {"audience", entry(thread(2), "p")}}));
  EXPECT_EQ(s.error(pub("context", {{"revision", 1}, {"audience", entry(thread(2), "p")}})), "OperationConflict");
  s.result(pub("enabled", {{"revision", 1}, {"enabled", true}}));
  EXPECT_EQ(s.result(pub("context", {{"revision", 2}, {"audience", entry(thread(2), "p")}}))["peer"], "p");
  EXPECT_EQ(s.error(pub("context", {{"revision", 2}, {"audience", entry(thread(2), "q")}})), "OperationConflict");
}

TEST(FaceStores, AnOlderStoreGetsTheLaterColumnsOnce) {
  StoreSession s;
  s.result(pub("state"));
  {
    auto db = open_store_directly(s.store());
    ASSERT_TRUE(db.exec(
        "DROP TABLE schema_stamp;DROP TABLE public_face_profile;DROP TABLE clone_face_profiles;"
        "DROP TABLE clone_face_reviews;"
        "DROP TABLE face_draft_authority;DROP TABLE face_review_queue;"
        "CREATE TABLE public_face_profile(id INTEGER PRIMARY KEY CHECK(id=1),revision INTEGER NOT NULL DEFAULT 0,"
        "enabled INTEGER NOT NULL DEFAULT 0,profile TEXT NOT NULL);"
        "INSERT INTO public_face_profile(id,revision,enabled,profile) VALUES(1,4,1,'{\"bio\":\"x\",\"faqs\":[],\"links\":[]}');"
        "CREATE TABLE clone_face_profiles(face TEXT PRIMARY KEY,revision INTEGER NOT NULL DEFAULT 0,"
        "enabled INTEGER NOT NULL DEFAULT 0,profile TEXT NOT NULL,scopes TEXT NOT NULL);"
        "INSERT INTO clone_face_profiles(face,revision,profile,scopes) VALUES('work',2,"
        "'{\"bio\":\"\",\"faqs\":[],\"links\":[]}','{\"availability\":true,\"location\":false}');"
        "CREATE TABLE clone_face_reviews(message_id TEXT PRIMARY KEY,face TEXT NOT NULL,revision INTEGER NOT NULL,"
        "thread_id TEXT NOT NULL,peer TEXT NOT NULL);"
        "INSERT INTO clone_face_reviews VALUES('m','work',1,'t','p');"
        "CREATE TABLE face_draft_authority(activity_id TEXT PRIMARY KEY,revision INTEGER NOT NULL);"
        "CREATE TABLE face_review_queue(face TEXT NOT NULL,thread_id TEXT NOT NULL,peer TEXT NOT NULL,"
        "revision INTEGER NOT NULL,activity_id TEXT NOT NULL,turn_hash TEXT NOT NULL,draft TEXT NOT NULL,"
        "created_at INTEGER NOT NULL,PRIMARY KEY(face,thread_id));"
        "INSERT INTO face_review_queue VALUES('work','t','p',1,'a','h','{}',1);"));
  }
  for (int run = 0; run < 2; ++run) {
    auto p = s.result(pub("state"));
    EXPECT_EQ(p["revision"], 4);
    EXPECT_EQ(p["disclosure"], true);
    auto work = s.result(clone("work", "state"));
    EXPECT_EQ(work["revision"], 2);
    EXPECT_EQ(work["disclosure"], true);
    EXPECT_EQ(s.result(clone("family", "state"))["revision"], 0);  // seeded beside the old row
    auto db = open_store_directly(s.store());
    auto stmt = db.prepare("SELECT (SELECT context_hash FROM clone_face_reviews),(SELECT notified FROM face_review_queue),"
                           "(SELECT count(*) FROM pragma_table_info('face_draft_authority') WHERE name='turn_hash')");
    ASSERT_TRUE(stmt && stmt->step());
    EXPECT_EQ(stmt->column_text(0), "");
    EXPECT_EQ(stmt->column_int64(1), 1);
    EXPECT_EQ(stmt->column_int64(2), 1);
  }
}

}  // namespace
}  // namespace ostrel::worker::testing
