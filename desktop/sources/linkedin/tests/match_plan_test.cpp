#include <gtest/gtest.h>

#include "desktop/sources/linkedin/match_plan.h"

namespace ostrel::linkedin {
namespace {

using json::Json;
using Kind = PlanMatch::Kind;

Connection connection(std::string name, std::optional<std::string> key, std::optional<std::string> email = {}) {
  return Connection{std::move(name), std::move(key), std::move(email), "New Co", "Chief", std::nullopt};
}

Json contact(std::string id, Json name, Json emails = Json::array(), Json work = nullptr) {
  Json out{{"id", id}, {"name", name}, {"emails", emails}, {"workKnown", work.is_object()}};
  if (work.is_object()) {
    out["company"] = work["company"];
    out["occupation"] = work["occupation"];
  }
  return out;
}

TEST(LinkedInPlan, MatchesByLinkEmailAndName) {
  const Json directory{
      {"contacts", Json::array({contact("p1", "Anna Petrova", Json::array({"anna@example.com", "anna@example.com"}),
                                        Json{{"company", "  Old   Co "}, {"occupation", nullptr}}),
                                contact("p2", "Bob Stone", Json::array({"shared@example.com"})),
                                contact("p3", "Cid Ray", Json::array({"shared@example.com"})),
                                contact("p4", "Dan Twin"), contact("p5", "dan  twin"),
                                contact("p6", nullptr, Json::array({"ghost@example.com"})),
                                contact("p7", "Linked Person")})},
      {"links", Json{{"in/linked", Json{{"personId", "p7"}, {"accountId", "a7"}}}, {"in/broken", Json{{"personId", 5}}}}}};
  struct Case {
    std::string name;
    Connection input;
    Kind kind;
    std::string person_or_reason;
  };
  const Case kCases[] = {
      {"saved link", connection("Someone", "in/linked"), Kind::Linked, "p7"},
      {"one contact lists the address twice", connection("Not Anna", "in/anna", "anna@example.com"), Kind::Email, "p1"},
      {"shared e-mail, even with a matching name", connection("Bob Stone", "in/bob", "shared@example.com"), Kind::Conflict,
       kSharedEmailText},
      {"unknown e-mail falls back to the name", connection("Bob  STONE", "in/bob2", "other@example.com"), Kind::Name, "p2"},
      {"two contacts of one name", connection("Dan Twin", "in/dan"), Kind::Conflict, kSharedNameText},
      {"a contact without a name is invisible to e-mail", connection("Ghost", "in/ghost", "ghost@example.com"), Kind::New, ""},
      {"a link without a text person", connection("Nobody Known", "in/broken"), Kind::New, ""},
  };
  for (const Case& c : kCases) {
    Plan result = plan({c.input}, directory);
    ASSERT_EQ(result.rows.size(), 1u) << c.name;
    const PlanRow& row = result.rows[0];
    EXPECT_EQ(row.target.kind, c.kind) << c.name;
    EXPECT_EQ(c.kind == Kind::Conflict ? row.target.reason : row.target.person_id, c.person_or_reason) << c.name;
  }
  Plan linked = plan({connection("Someone", "in/linked")}, directory);
  EXPECT_EQ(linked.rows[0].account_id, "a7");
  EXPECT_FALSE(linked.rows[0].work) << "work is known only where the contact says so";
  Plan emailed = plan({connection("X", "in/anna", "anna@example.com")}, directory);
  ASSERT_TRUE(emailed.rows[0].work);
  EXPECT_EQ(emailed.rows[0].work->company, "Old Co");
  EXPECT_FALSE(emailed.rows[0].work->occupation);
}

TEST(LinkedInPlan, DuplicatesMissingKeysAndOnePersonPerConnection) {
  const Json directory{{"contacts", Json::array({contact("p1", "Anna Petrova")})},
                       {"links", Json{{"in/anna-linked", Json{{"personId", "p1"}}}}}};
  Plan result = plan({connection("Anna Petrova", "in/anna-linked"), connection("Anna Petrova", "in/anna-other"),
                      connection("Copy", "in/anna-linked"), connection("No Key", std::nullopt)},
                     directory);
  EXPECT_EQ(result.duplicates, 1u);
  EXPECT_EQ(result.without_profile, 1u);
  ASSERT_EQ(result.rows.size(), 2u);
  EXPECT_EQ(result.rows[0].target.kind, Kind::Linked) << "a linked row never changes";
  EXPECT_EQ(result.rows[1].target.kind, Kind::Conflict);
  EXPECT_EQ(result.rows[1].target.reason, kSharedPersonText);
  EXPECT_EQ(result.rows[1].connection.company, "New Co");
}

TEST(LinkedInPlan, DirectoryOfUnexpectedShapeIsEmpty) {
  for (const Json& directory : {Json(nullptr), Json{{"contacts", "x"}, {"links", Json::array()}}, Json::array()}) {
    Plan result = plan({connection("Anna", "in/anna", "a@b.co")}, directory);
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(result.rows[0].target.kind, Kind::New);
  }
  const Json directory{{"contacts", Json::array({Json{{"id", "p1"}, {"name", 3}}, contact("p1", "Second")})}};
  EXPECT_FALSE(person_name(directory, "p1")) << "the search stops at the first element with the id";
  EXPECT_FALSE(person_name(directory, "p9"));
}

}  // namespace
}  // namespace ostrel::linkedin
