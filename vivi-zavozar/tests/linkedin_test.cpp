#include <gtest/gtest.h>

#include "worker_session.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;

Json op(const char* operation, Json args, std::int64_t now = 50) {
  return {{"command", "linkedin"}, {"operation", operation}, {"args", std::move(args)}, {"now", now}};
}

Json get(const std::string& key) { return op("get", {{"profileKey", key}}); }

Json put(const std::string& key, Json body, Json person = nullptr, Json account = nullptr, std::int64_t now = 50) {
  Json args = {{"profileKey", key}, {"body", std::move(body)}};
  if (!person.is_null()) args["personId"] = std::move(person);
  if (!account.is_null()) args["accountId"] = std::move(account);
  return op("put", std::move(args), now);
}

Json message(const std::string& id, const std::string& key, std::int64_t at, Json extra = Json::object()) {
  Json m = {{"id", id}, {"conversation", "c1"}, {"profileKey", key}, {"direction", "in"},
            {"at", at}, {"sender", "Ann"},     {"body", "hello"}};
  for (auto& [k, v] : extra.items()) m[k] = v;
  return m;
}

Json save(Json messages) { return op("save_messages", {{"messages", std::move(messages)}}); }

class LinkedIn : public ::testing::Test {
 protected:
  std::vector<Json> run(const std::vector<Json>& actions) { return answers(store, actions); }
  StoreSession store;
};

TEST_F(LinkedIn, ProfileKeysFollowTheirForm) {
  struct Case {
    std::string key;
    bool valid;
  };
  const Case cases[] = {
      {"in/ann-lee-42", true},
      {"pub/ann.lee", true},
      {"in/" + std::string(200, 'a'), true},
      {"in/" + std::string(201, 'a'), false},
      {"in/\xC3\xA9l\xC3\xA9na", true},  // lower-case é
      {"in/", false},
      {"pub/", false},
      {"IN/ann", false},
      {"in/Ann", false},
      {"in/\xC3\x89lise", false},       // upper-case É
      {"in/\xE2\x92\xB6", false},       // circled capital A, upper-case but not a letter
      {"in/a b", false},
      {"in/a\xC2\xA0" "b", false},      // no-break space
      {"in/a\xC2\x85", false},          // a C1 control
      {"in/a/b", false},
      {"people/ann", false},
  };
  std::vector<Json> actions;
  for (const auto& c : cases) actions.push_back(get(c.key));
  auto a = run(actions);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Json expected = cases[i].valid ? Json{{"link", nullptr}, {"profileKey", cases[i].key}} : error("InvalidPage");
    EXPECT_EQ(a[i], expected) << cases[i].key;
  }
}

TEST_F(LinkedIn, APutSetsButNeverClearsTheContactAndAccount) {
  scan_contacts(store, {contact("p1", "Ann")});
  Json padded = {{"p", std::string(16'385 - 8, 'x')}};
  auto a = run({
      put("in/ann", {{"headline", "one"}}, "p1", "acct-1", 10),
      put("in/ann", {{"headline", "two"}}, nullptr, nullptr, 20),
      put("in/ann", Json::array({1})),
      put("in/ann", padded),
      put("in/ann", {{"x", 1}}, 5),
      put("in/ann", {{"x", 1}}, "p1", ""),
      put("in/gone", {{"x", 1}}, "p9"),
      op("messages_count", "anything"),
  });
  Json link = {{"accountId", "acct-1"}, {"available", true},     {"body", {{"headline", "two"}}},
               {"name", "Ann"},         {"personId", "p1"},      {"updatedAt", 20}};
  EXPECT_EQ(a[0]["link"]["body"], Json({{"headline", "one"}}));
  EXPECT_EQ(a[1], Json({{"link", link}, {"profileKey", "in/ann"}}));
  for (int i = 2; i <= 5; ++i) EXPECT_EQ(a[i], error("InvalidPage")) << i;
  EXPECT_EQ(a[6]["link"]["available"], false);
  EXPECT_EQ(a[6]["link"]["name"], nullptr);
  EXPECT_EQ(a[7], Json({{"linkedContacts", 1}, {"messages", 0}, {"owner", kOwner}}));

  scan_contacts(store, {contact("p2", "Bo")});
  auto after = run({get("in/ann")});
  EXPECT_EQ(after[0]["link"]["available"], false);
  EXPECT_EQ(after[0]["link"]["name"], nullptr);
  EXPECT_EQ(after[0]["link"]["personId"], "p1");
}

TEST_F(LinkedIn, MessageBatchesAreAllOrNothingAndStoredOnce) {
  std::vector<Json> too_many;
  for (int i = 0; i < 1001; ++i) too_many.push_back(message(numbered("m", i), "in/ann", 1));
  struct Bad {
    const char* name;
    Json entry;
  };
  const Bad bad[] = {
      {"upper-case direction", message("b", "in/ann", 1, {{"direction", "IN"}})},
      {"time 0", message("b", "in/ann", 0)},
      {"fractional time", message("b", "in/ann", 1, {{"at", 1.5}})},
      {"empty id", message("", "in/ann", 1)},
      {"129-byte conversation", message("b", "in/ann", 1, {{"conversation", std::string(129, 'c')}})},
      {"bad profile key", message("b", "in/Ann", 1)},
      {"401-byte sender", message("b", "in/ann", 1, {{"sender", std::string(401, 's')}})},
      {"16385-byte body", message("b", "in/ann", 1, {{"body", std::string(16'385, 'b')}})},
      {"not an object", Json("m")},
  };
  std::vector<Json> actions{save(too_many)};
  for (const auto& b : bad) actions.push_back(save(Json::array({message("first", "in/ann", 1), b.entry})));
  actions.push_back(op("messages_count", nullptr));
  actions.push_back(save(Json::array({message("m1", "in/ann", 5, {{"sender", ""}, {"body", ""}}),
                                      message("m1", "in/ann", 6, {{"body", "second"}})})));
  actions.push_back(save(Json::array({message("m1", "in/ann", 7)})));
  actions.push_back(save(Json::array()));
  actions.push_back(op("messages_count", nullptr));
  auto a = run(actions);
  EXPECT_EQ(a[0], error("InvalidPage"));
  for (std::size_t i = 0; i < std::size(bad); ++i) EXPECT_EQ(a[1 + i], error("InvalidPage")) << bad[i].name;
  std::size_t n = actions.size();
  EXPECT_EQ(a[n - 5]["messages"], 0);
  EXPECT_EQ(a[n - 4], Json({{"added", 1}, {"owner", kOwner}}));
  EXPECT_EQ(a[n - 3]["added"], 0);
  EXPECT_EQ(a[n - 2]["added"], 0);
  EXPECT_EQ(a[n - 1]["messages"], 1);
}

TEST_F(LinkedIn, APersonsMessagesAreTheNewest200OfTheFirst20Profiles) {
  scan_contacts(store, {contact("p1", "Ann")});
  std::vector<Json> actions;
  for (int k = 0; k < 21; ++k) {
    char key[16];
    std::snprintf(key, sizeof key, "in/k%02d", k);
    actions.push_back(put(key, Json::object(), "p1"));
  }
  Json batch = Json::array();
  for (int i = 1; i <= 250; ++i) batch.push_back(message(numbered("a", i), i % 2 ? "in/k00" : "in/k05", i));
  batch.push_back(message("late", "in/k20", 1000));
  actions.push_back(save(batch));
  actions.push_back(op("messages_for", {{"personId", "p1"}}));
  actions.push_back(op("messages_for", {{"personId", "nobody"}}));
  actions.push_back(op("messages_for", {{"personId", ""}}));
  auto a = run(actions);
  const Json& answer = a[22];
  EXPECT_EQ(answer["owner"], kOwner);
  EXPECT_EQ(answer["personId"], "p1");
  EXPECT_EQ(answer["total"], 250);
  ASSERT_EQ(answer["profileKeys"].size(), 20u);
  EXPECT_EQ(answer["profileKeys"].back(), "in/k19");
  const Json& messages = answer["messages"];
  ASSERT_EQ(messages.size(), 200u);
  EXPECT_EQ(messages.front()["at"], 51);
  EXPECT_EQ(messages.back(), Json({{"at", 250}, {"body", "hello"}, {"direction", "in"}, {"id", "a250"},
                                   {"profileKey", "in/k05"}, {"sender", "Ann"}}));
  EXPECT_EQ(a[23], Json({{"messages", Json::array()}, {"owner", kOwner}, {"personId", "nobody"},
                         {"profileKeys", Json::array()}, {"total", 0}}));
  EXPECT_EQ(a[24], error("InvalidPage"));
}

TEST_F(LinkedIn, TheDirectoryListsContactsStoredLinksAndUnambiguousClaims) {
  Json claims_21 = Json::array();
  for (int i = 0; i < 20; ++i) claims_21.push_back({{"profile_key", "bad key"}});
  claims_21.push_back({{"profile_key", "in/twenty-first"}});
  scan_contacts(store, {
      contact("a1", "Ann", {{"communication_handles", {"phone:+15550100", "email:ann@example.test", "email:"}},
                            {"company", nullptr},
                            {"linkedin_accounts", {{{"profile_key", "in/shared"}},
                                                   {{"profile_key", "in/ann"}, {"account_id", "acct-a"}},
                                                   {{"profile_key", "in/stored"}}}}}),
      contact("b2", "Bo", {{"communication_handles", {"email:bo@example.test", 5}},
                           {"company", "Acme"},
                           {"occupation", "Pilot"},
                           {"linkedin_accounts", {{{"profile_key", "in/shared"}},
                                                  {{"profile_key", "in/bo"}, {"account_id", std::string(201, 'x')}}}}}),
      contact("c3", "Cy", {{"linkedin_accounts", claims_21}, {"company", 7}}),
  });
  auto a = run({put("in/stored", Json::object(), "c3", "acct-s"), put("in/unlinked", Json::object()),
                op("directory", Json::array({"ignored"}))});
  const Json& d = a[2];
  EXPECT_EQ(d["owner"], kOwner);
  EXPECT_EQ(d["contactsFetchedAt"], 1000);
  EXPECT_EQ(d["links"], Json({
                            {"in/ann", {{"accountId", "acct-a"}, {"personId", "a1"}, {"source", "ostrel"}}},
                            {"in/bo", {{"accountId", nullptr}, {"personId", "b2"}, {"source", "ostrel"}}},
                            {"in/stored", {{"accountId", "acct-s"}, {"personId", "c3"}}},
                        }));
  ASSERT_EQ(d["contacts"].size(), 3u);
  EXPECT_EQ(d["contacts"][0], Json({{"company", nullptr}, {"emails", {"ann@example.test", ""}}, {"id", "a1"},
                                    {"name", "Ann"}, {"occupation", nullptr}, {"workKnown", true}}));
  EXPECT_EQ(d["contacts"][1], Json({{"company", "Acme"}, {"emails", Json::array()}, {"id", "b2"}, {"name", "Bo"},
                                    {"occupation", "Pilot"}, {"workKnown", true}}));
  EXPECT_EQ(d["contacts"][2]["company"], nullptr);
  EXPECT_EQ(d["contacts"][2]["workKnown"], true);
  EXPECT_EQ(run({op("directory", nullptr)})[0]["contacts"].size(), 3u);
}

TEST_F(LinkedIn, OperationsAndArgumentsAreChecked) {
  auto a = run({
      op("delete", Json::object()),
      op("", Json::object()),
      op("get", nullptr),
      Json{{"command", "linkedin"}, {"operation", "get"}, {"now", 1}},
  });
  EXPECT_EQ(a[0], error("InvalidPage"));
  EXPECT_EQ(a[1], error("InvalidPage"));
  EXPECT_EQ(a[2], error("InvalidPage"));
  EXPECT_EQ(a[3], error("invalid_request"));
}

}  // namespace
}  // namespace ostrel::worker::testing
