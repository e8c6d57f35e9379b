// The handle index answers exactly as a scan of the contacts' bodies does:
// after a swap, an upsert, an offline edit, and on a store from before the
// index, the matches and the username filter are compared with the scan's
// own SQL run on the same store.
#include <gtest/gtest.h>

#include "store/replica.h"
#include "worker_session.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;

// The scan the index replaced: every body's JSON parsed per key.
constexpr char kScanByKind[] =
    "SELECT c.body FROM contacts_current c WHERE EXISTS(SELECT 1 FROM json_each(c.body,?2) h WHERE h.value=?1) "
    "ORDER BY c.id LIMIT 10";
constexpr char kScanUsernameFilter[] =
    "SELECT c.body FROM contacts_current c WHERE instr(c.body,'\"instagram_usernames\":')>0 AND "
    "json_type(c.body,'$.instagram_usernames')='array' AND "
    "EXISTS(SELECT 1 FROM json_each(c.body,'$.instagram_usernames') u WHERE lower(u.value)=?1) "
    "ORDER BY c.name COLLATE NOCASE,c.id";

const std::vector<std::string> kCommunicationKeys = {
    "phone:+15550000001", "email:o\"brien\\x@x.io", "email:zoë@例え.jp", "phone:+15550000002",
    "phone:+15550000003", "phone:+15550000004",     "phone:+19999999999"};
const std::vector<std::string> kInstagramKeys = {"Bo.Gram", "bo.gram", "BO.GRAM", "solo", "123", "nobody"};
const std::vector<std::string> kUsernameFilters = {"bo.gram", "BO.GRAM", "123", "solo", "nobody"};
const std::string kLinkedKey = "phone:+15550000009";

std::vector<Json> people() {
  std::vector<Json> out;
  for (int i = 0; i < 12; ++i) {
    out.push_back(contact(numbered("c", 10 + i), numbered("Twelve ", i),
                          {{"communication_handles", {"phone:+15550000001"}}}));
  }
  out.push_back(contact("d1", "Dup", {{"communication_handles", {"phone:+15550000002", "phone:+15550000002"}}}));
  out.push_back(contact("i1", "Ivy", {{"instagram_usernames", {"Bo.Gram", 123, "bo.gram"}}}));
  out.push_back(contact("i2", "ivo", {{"instagram_usernames", {"BO.GRAM"}}, {"profile_image_url", "https://p/i2"}}));
  out.push_back(contact("i3", "Ida", {{"instagram_usernames", "solo"}}));
  out.push_back(contact("n1", "Zoë", {{"communication_handles", {"email:zoë@例え.jp"}}}));
  out.push_back(contact("q1", "Quinn", {{"communication_handles", {"email:o\"brien\\x@x.io"}}}));
  out.push_back(contact("s1", "Solo", {{"communication_handles", "phone:+15550000003"}}));
  return out;
}

Json summary_of(const Json& body) {
  auto value = [&](const char* key) { return body.contains(key) ? body[key] : Json(); };
  return {{"id", value("id")}, {"name", value("name")}, {"profile_image_url", value("profile_image_url")}};
}

Json scanned(sqlite::Database& db, const char* sql, const std::string& key, const char* path = nullptr) {
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt);
  EXPECT_TRUE(stmt->bind(1, std::string_view(key)));
  if (path != nullptr) EXPECT_TRUE(stmt->bind(2, path));
  Json out = Json::array();
  while (stmt->step().value_or(sqlite::Step::Done) == sqlite::Step::Row) {
    out.push_back(*json::parse_strict(stmt->column_text(0)));
  }
  return out;
}

// Compares what the worker answers with what the scan finds, key by key.
void expect_scan_answers(StoreSession& session, const std::string& when) {
  auto communication = session.result(
      {{"command", "contact_matches"}, {"kind", "communication"}, {"keys", kCommunicationKeys}});
  auto instagram = session.result({{"command", "contact_matches"}, {"kind", "instagram"}, {"keys", kInstagramKeys}});
  std::vector<Json> filtered;
  for (const auto& name : kUsernameFilters) {
    filtered.push_back(session.result({{"command", "contacts_rows"}, {"query", ""}, {"offset", 0},
                                       {"instagram_only", false}, {"instagram_username", name}})["rows"]);
  }
  auto linked = session.result({{"command", "contact_matches"}, {"kind", "communication"}, {"keys", {kLinkedKey}}});

  Replica replica = session.open_directly();
  auto summaries = [](const Json& bodies) {
    Json out = Json::array();
    for (const auto& b : bodies) out.push_back(summary_of(b));
    return out;
  };
  for (const auto& key : kCommunicationKeys) {
    EXPECT_EQ(communication["matches"][key],
              summaries(scanned(replica.db(), kScanByKind, key, "$.communication_handles")))
        << when << ": " << key;
  }
  for (const auto& key : kInstagramKeys) {
    EXPECT_EQ(instagram["matches"][key], summaries(scanned(replica.db(), kScanByKind, key, "$.instagram_usernames")))
        << when << ": " << key;
  }
  for (std::size_t i = 0; i < kUsernameFilters.size(); ++i) {
    std::string lowered = kUsernameFilters[i];
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(filtered[i], scanned(replica.db(), kScanUsernameFilter, lowered)) << when << ": " << kUsernameFilters[i];
  }
  EXPECT_EQ(linked["matches"][kLinkedKey],
            Json::array({{{"id", "q1"}, {"name", "Quinn"}, {"profile_image_url", nullptr}, {"basis", "explicit_link"}}}))
      << when;
}

TEST(ContactHandles, IndexedAnswersEqualTheScansAfterEveryChangeOfTheMirror) {
  StoreSession session;
  scan_contacts(session, people());
  session.result({{"command", "peer_contact_link"}, {"link_key", kLinkedKey}, {"operation", "save"},
                  {"source", "messages"}, {"peer", "+15550000009"}, {"person_id", "q1"}});
  expect_scan_answers(session, "after the swap");
  EXPECT_EQ(session.result({{"command", "contact_matches"}, {"kind", "communication"},
                            {"keys", {"phone:+15550000001"}}})["matches"]["phone:+15550000001"].size(), 10u);

  // A refreshed contact moves its handles; a new one adds its own.
  session.result({{"command", "contact_upsert"},
                  {"person", contact("d1", "Dup", {{"communication_handles", {"phone:+15550000004"}},
                                                   {"instagram_usernames", {"Bo.Gram"}}})}});
  session.result({{"command", "contact_upsert"},
                  {"person", contact("e1", "Eve", {{"communication_handles", {"phone:+15550000002"}}})}});
  expect_scan_answers(session, "after upserts");

  // An offline edit applied to the mirror rewrites the row.
  auto op = [](const char* operation, Json args) {
    return Json{{"command", "offline_edits"}, {"operation", operation}, {"args", std::move(args)}, {"now", 1'000}};
  };
  session.result(op("queue", {{"id", "x1"}, {"request", "r"}, {"kind", "contact"}, {"record", "i2"},
                              {"base", {{"name", "ivo"}}}, {"changes", {{"name", "Ivo"}}}}));
  session.result(op("check", {{"id", "x1"}, {"request", "r2"}, {"remote", {{"name", "ivo"}, {"updated_at", "u1"}}}}));
  session.result(op("finish", {{"id", "x1"}, {"outcome", "applied"}}));
  EXPECT_EQ(session.result({{"command", "contacts_rows"}, {"query", "Ivo"}, {"offset", 0}})["rows"][0]["name"], "Ivo");
  expect_scan_answers(session, "after an offline edit");

  // A store from before the index gets it built when it is next opened.
  {
    Replica replica = session.open_directly();
    ASSERT_TRUE(replica.db().exec("DROP TABLE contact_handles;DROP TRIGGER contact_handles_insert;"
                                  "DROP TRIGGER contact_handles_update;DROP TRIGGER contact_handles_delete;"));
  }
  expect_scan_answers(session, "on an older store");
}

}  // namespace
}  // namespace ostrel::worker::testing
