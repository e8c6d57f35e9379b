// The contact mirror through the real worker: the staged scan, the verified
// upsert and the name search.
#include <gtest/gtest.h>

#include "worker_session.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;

std::string id_of(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "c%04d", n);
  return buf;
}

Json apply(const Json& cursor, const Json& next, const Json& items, const char* as_of = "snap") {
  return {{"command", "contacts_apply"}, {"as_of", as_of}, {"cursor", cursor}, {"next_cursor", next},
          {"items", items},              {"fetched_at", 77}};
}

const Json kBegin = {{"command", "contacts_begin"}, {"as_of", "snap"}, {"started_at", 5}};
const Json kState = {{"command", "contacts_state"}};

TEST(ContactsScan, TwoHundredFiftyContactsInThreePagesReplaceTheMirror) {
  StoreSession session;
  std::vector<Json> records;
  for (int i = 0; i < 250; ++i) records.push_back(contact(id_of(i), numbered("Person ", i)));
  auto page = [&](int from, int to) { return Json(std::vector<Json>(records.begin() + from, records.begin() + to)); };

  auto replies = session.run({
      kBegin,
      apply(nullptr, id_of(99), page(0, 100)),
      apply(id_of(99), id_of(199), page(100, 200)),
      apply(id_of(99), id_of(199), page(100, 200)),  // the same page again
      kState,
  });
  EXPECT_EQ(replies[0]["result"], (Json{{"ok", true}}));
  EXPECT_EQ(replies[1]["result"]["progress"], 100);
  EXPECT_EQ(replies[1]["result"]["scan"], (Json{{"asOf", "snap"}, {"cursor", id_of(99)}, {"startedAt", 5}}));
  EXPECT_EQ(replies[2]["result"]["progress"], 200);
  EXPECT_EQ(replies[3]["error"], "CursorMismatch");
  EXPECT_EQ(replies[4]["result"]["total"], 0);
  EXPECT_EQ(replies[4]["result"]["fetchedAt"], nullptr);

  auto done = session.result(apply(id_of(199), nullptr, page(200, 250)));
  EXPECT_EQ(done, (Json{{"owner", kOwner}, {"total", 250}, {"progress", 0}, {"fetchedAt", 77}, {"scan", nullptr}}));
  // The scan is over: a further page has no scan to continue.
  EXPECT_EQ(session.error(apply(id_of(199), nullptr, Json::array())), "Storage");
}

TEST(ContactsScan, BeginDiscardsWhatTheOpenScanStagedAndKeepsTheMirror) {
  StoreSession session;
  scan_contacts(session, {contact("a", "Ann")});
  auto replies = session.run({
      kBegin,
      apply(nullptr, "b", Json::array({contact("b", "Bo")})),
      kBegin,
      kState,
      apply(nullptr, nullptr, Json::array({contact("c", "Cy")})),
      {{"command", "contacts_rows"}, {"query", ""}, {"offset", 0}},
  });
  EXPECT_EQ(replies[3]["result"]["progress"], 0);
  EXPECT_EQ(replies[3]["result"]["total"], 1);
  EXPECT_EQ(replies[3]["result"]["scan"]["cursor"], nullptr);
  EXPECT_EQ(replies[5]["result"]["rows"], Json::array({contact("c", "Cy")}));
}

TEST(ContactsScan, ApplyWithoutBeginIsStorage) {
  StoreSession session;
  EXPECT_EQ(session.error(apply(nullptr, nullptr, Json::array())), "Storage");
}

TEST(ContactsScan, PagesThatBreakARuleChangeNothing) {
  Json many = Json::array();
  for (int i = 0; i < 101; ++i) many.push_back(contact(id_of(i), "n"));
  struct Case {
    const char* name;
    Json action;
    const char* error;
  };
  const Case cases[] = {
      {"101 items", apply(nullptr, nullptr, many), "InvalidPage"},
      {"continuation without items", apply(nullptr, "a", Json::array()), "InvalidPage"},
      {"continuation not the last id", apply(nullptr, "a", Json::array({contact("a", ""), contact("b", "")})), "InvalidPage"},
      {"ids out of order", apply(nullptr, nullptr, Json::array({contact("b", ""), contact("a", "")})), "InvalidPage"},
      {"id repeated", apply(nullptr, nullptr, Json::array({contact("a", ""), contact("a", "")})), "InvalidPage"},
      {"empty id", apply(nullptr, nullptr, Json::array({contact("", "")})), "InvalidPage"},
      {"name of 2049 bytes", apply(nullptr, nullptr, Json::array({contact("a", std::string(2049, 'n'))})), "InvalidPage"},
      {"name a number", apply(nullptr, nullptr, Json::array({Json{{"id", "a"}, {"name", 5}}})), "InvalidPage"},
      {"record over 32768 bytes",
       apply(nullptr, nullptr, Json::array({contact("a", "", {{"notes", std::string(32'768, 'x')}})})), "InvalidPage"},
      {"item not an object", apply(nullptr, nullptr, Json::array({"a"})), "InvalidPage"},
      {"empty marker", apply(nullptr, nullptr, Json::array(), ""), "InvalidPage"},
      {"another marker", apply(nullptr, nullptr, Json::array(), "other"), "CursorMismatch"},
      {"a cursor on the first page", apply("", nullptr, Json::array()), "CursorMismatch"},
  };
  for (const auto& c : cases) {
    StoreSession session;
    auto replies = session.run({kBegin, c.action, kState});
    EXPECT_EQ(replies[1]["error"], c.error) << c.name;
    EXPECT_EQ(replies[2]["result"]["progress"], 0) << c.name;
    EXPECT_EQ(replies[2]["result"]["scan"]["cursor"], nullptr) << c.name;
  }
  StoreSession session;
  EXPECT_EQ(session.error({{"command", "contacts_apply"}, {"as_of", "snap"}, {"items", Json::array()}, {"fetched_at", -1}}),
            "InvalidPage");
  EXPECT_EQ(session.error({{"command", "contacts_begin"}, {"as_of", "snap"}, {"started_at", -1}}), "InvalidPage");
}

TEST(ContactsScan, AVerifiedContactOutlivesTheOpenScanUnlessALaterPageCarriesIt) {
  StoreSession session;
  auto replies = session.run({
      kBegin,
      apply(nullptr, "b", Json::array({contact("b", "Bo")})),
      {{"command", "contact_upsert"}, {"person", contact("a", "Ann", {{"v", 1}})}},
      {{"command", "contact_upsert"}, {"person", contact("z", "Zed", {{"v", 1}})}},
      apply("b", nullptr, Json::array({contact("z", "Zed", {{"v", 2}})})),
      {{"command", "contacts_rows"}, {"query", ""}, {"offset", 0}},
  });
  EXPECT_EQ(replies[2]["result"], (Json{{"owner", kOwner}, {"personId", "a"}}));
  EXPECT_EQ(replies[5]["result"]["rows"],
            Json::array({contact("a", "Ann", {{"v", 1}}), contact("b", "Bo"), contact("z", "Zed", {{"v", 2}})}));

  // Without an open scan only the mirror gets it.
  session.result({{"command", "contact_upsert"}, {"person", contact("q", "", {{"v", 3}})}});
  EXPECT_EQ(session.result(kState)["progress"], 0);
  EXPECT_EQ(session.result(kState)["total"], 4);

  for (const Json& bad : {Json(nullptr), Json{{"id", "x"}}, contact("", "n"), contact("x", "n", {{"big", std::string(40'000, 'b')}})}) {
    EXPECT_EQ(session.error({{"command", "contact_upsert"}, {"person", bad}}), "InvalidPage") << bad.dump().substr(0, 60);
  }
}

Json rows(const std::string& query, std::uint64_t offset = 0, Json only = nullptr, Json username = nullptr) {
  Json action{{"command", "contacts_rows"}, {"query", query}, {"offset", offset}, {"instagram_username", username}};
  if (!only.is_null()) action["instagram_only"] = only;
  return action;
}

std::vector<std::string> ids(const Json& result) {
  std::vector<std::string> out;
  for (const auto& row : result["rows"]) out.push_back(row["id"]);
  return out;
}

TEST(ContactsSearch, MatchesNamesAndInstagramUsernamesWithWildcardsTakenLiterally) {
  StoreSession session;
  scan_contacts(session, {
                             contact("1", "100% Sure"),
                             contact("2", "100 Percent"),
                             contact("3", "snake_case", {{"instagram_usernames", {"Snake.Fan"}}}),
                             contact("4", "snakeXcase"),
                             contact("5", "alice", {{"instagram_usernames", {"ALI_G", "other"}}}),
                             contact("6", "Alice"),
                             contact("7", "back\\slash"),
                         });
  struct Case {
    const char* name;
    Json action;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"percent is literal", rows("0%"), {"1"}},
      {"underscore is literal", rows("e_c"), {"3"}},
      {"backslash is literal", rows("k\\s"), {"7"}},
      {"ASCII case is ignored, name order then id", rows("ALICE"), {"5", "6"}},
      {"Instagram username searched", rows("fan"), {"3"}},
      {"only contacts with Instagram", rows("", 0, true), {"5", "3"}},
      {"one username, any case", rows("", 0, nullptr, "ali_G"), {"5"}},
      {"username given but query misses", rows("zzz", 0, nullptr, "ali_g"), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(session.result(c.action)), c.ids) << c.name;

  auto all = session.result(rows(""));
  EXPECT_EQ(all["matched"], 7);
  EXPECT_EQ(all["hasMore"], false);
  EXPECT_EQ(all["state"]["total"], 7);
  auto beyond = session.result(rows("", 50));
  EXPECT_EQ(beyond["rows"], Json::array());
  EXPECT_EQ(beyond["matched"], 7);

  for (const Json& bad : {rows(std::string(201, 'q')), rows("", 1'000'001), rows("", 0, nullptr, "bad name"),
                          rows("", 0, nullptr, std::string(31, 'a')), rows("", 0, nullptr, "")}) {
    EXPECT_EQ(session.error(bad), "InvalidPage") << bad.dump();
  }
}

TEST(ContactsSearch, OnlyANonEmptyArrayHoldsInstagramUsernames) {
  StoreSession session;
  scan_contacts(session, {
                             contact("1", "Null", {{"instagram_usernames", nullptr}}),
                             contact("2", "Plain", {{"instagram_usernames", "ada"}}),
                             contact("3", "Empty", {{"instagram_usernames", Json::array()}}),
                             contact("4", "Object", {{"instagram_usernames", {{"first", "ada"}}}}),
                             contact("5", "Listed", {{"instagram_usernames", {"ada"}}}),
                         });
  struct Case {
    const char* name;
    Json action;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"only contacts with Instagram", rows("", 0, true), {"5"}},
      {"username searched", rows("ada"), {"5"}},
      {"one username", rows("", 0, nullptr, "ada"), {"5"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(session.result(c.action)), c.ids) << c.name;
}

TEST(ContactsSearch, PagesHoldAHundredRows) {
  StoreSession session;
  std::vector<Json> records;
  for (int i = 0; i < 150; ++i) records.push_back(contact(id_of(i), "Same"));
  scan_contacts(session, records);
  auto first = session.result(rows("same"));
  EXPECT_EQ(first["rows"].size(), 100u);
  EXPECT_EQ(first["hasMore"], true);
  auto second = session.result(rows("same", 100));
  EXPECT_EQ(second["rows"].size(), 50u);
  EXPECT_EQ(second["rows"][0]["id"], id_of(100));
  EXPECT_EQ(second["hasMore"], false);
}

}  // namespace
}  // namespace ostrel::worker::testing
