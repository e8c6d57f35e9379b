// Handle-to-contact matching and person lookup: the pure rules as tables,
// and the lookup against the real worker's mirror.
#include "desktop/sources/interaction_sync/contact_match.h"

#include <gtest/gtest.h>

#include "desktop/sources/interaction_sync/person_lookup.h"
#include "testing/contacts_fixture.h"

namespace ostrel::last_contact {
namespace {

using json::Json;
using ostrel_contacts::testing::ContactsApp;
using ostrel_contacts::testing::kOwner;

TEST(ContactMatch, NormalisersFoldWhiteSpaceCaseAndUsernames) {
  EXPECT_EQ(normalize("  Anna \u00a0  MARIA "), "anna maria");
  EXPECT_EQ(normalize(" \t "), "");
  EXPECT_EQ(normalize("ÉVA"), "éva");
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
  const Case cases[] = {{"@@Foo.Bar_9", "foo.bar_9"}, {" @x ", "x"}, {"@", std::nullopt},
                        {"abcdefghijabcdefghijabcdefghija", std::nullopt}, {"anna-b", std::nullopt},
                        {"ånna", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(instagram_username(c.in), c.out) << c.in;
}

TEST(ContactMatch, RequestsAskTheKeysTheWorkerAccepts) {
  Json rows = Json::array();
  for (int i = 0; i < 300; ++i) rows.push_back({{"peer", "+1555000" + std::to_string(1000 + i)}});
  rows.push_back({{"peer", "group@g.us"}});
  rows.push_back({{"peer", std::string(310, 'a') + "@example.com"}});  // a key over 320 bytes
  rows.push_back({{"peer", 42}});
  auto asked = match_request(rows, "messages");
  ASSERT_EQ(asked.keys.size(), 200u);
  EXPECT_EQ(asked.keys.front(), "phone:+15550001000");
  EXPECT_EQ(asked.keys.back(), "phone:+15550001199");
  EXPECT_TRUE(asked.instagram_ids.empty());

  Json instagram = Json::array();
  for (int i = 0; i < 250; ++i) instagram.push_back({{"peer", std::to_string(900 + i)}, {"name", "@U" + std::to_string(i)}});
  instagram[0]["peer"] = "0012";
  instagram[1]["peer"] = "12a";
  auto ig = match_request(instagram, "instagram");
  EXPECT_EQ(ig.keys.size(), 200u);
  EXPECT_EQ(ig.instagram_ids.size(), 199u);
  EXPECT_EQ(ig.instagram_ids.front(), "0012");
  EXPECT_TRUE(std::is_sorted(ig.keys.begin(), ig.keys.end()));
}

TEST(ContactMatch, OneRowIsTiedToAPersonOnlyByOneCandidate) {
  const Json one = {{{"id", "p-1"}, {"name", "Ada"}}};
  const Json linked = {{{"id", "p-2"}, {"name", "Bo"}, {"basis", "explicit_link"}}};
  Json ten = Json::array();
  for (int i = 0; i < 10; ++i) ten.push_back({{"id", "p-" + std::to_string(i)}});
  const Json reply = {
      {"matches",
       {{"phone:+15551234567", one}, {"email:a@x.io", linked}, {"phone:+15550000000", ten},
        {"phone:+15559999999", {{{"id", ""}}}}, {"ada_l", one}}},
      {"links",
       {{"items",
         {{{"instagramId", "77"}, {"personId", "p-7"}, {"available", true}, {"name", "Seven"}},
          {{"instagramId", "88"}, {"personId", "p-8"}, {"available", false}, {"name", "Eight"}}}}}}};
  struct Case {
    const char* name;
    const char* peer;
    const char* row_name;
    const char* source;
    Json match;
  };
  const Case cases[] = {
      {"phone", "+1 (555) 123-4567", "", "messages",
       {{"status", "exact_unique"}, {"personId", "p-1"}, {"name", "Ada"}, {"basis", "exact_phone_or_email"}}},
      {"explicit link", "A@X.io", "", "whatsapp",
       {{"status", "exact_unique"}, {"personId", "p-2"}, {"name", "Bo"}, {"basis", "explicit_owner_link"}}},
      {"ten candidates", "+15550000000", "", "messages", {{"status", "ambiguous"}, {"candidateCountAtLeast", 10}}},
      {"empty id", "+15559999999", "", "messages", {{"status", "unresolved"}}},
      {"group", "group@g.us", "", "whatsapp", {{"status", "unresolved"}}},
      {"unknown key", "+15551111111", "", "messages", {{"status", "unresolved"}}},
      {"instagram link", "77", "ada_l", "instagram",
       {{"status", "exact_unique"}, {"personId", "p-7"}, {"name", "Seven"}, {"basis", "explicit_owner_link"}}},
      {"unavailable link beats the username", "88", "ada_l", "instagram",
       {{"status", "unresolved"}, {"reason", "linked_contact_unavailable"}}},
      {"no link falls back to the username", "99", "@Ada_L", "instagram",
       {{"status", "exact_unique"}, {"personId", "p-1"}, {"name", "Ada"}, {"basis", "exact_instagram_username"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(contact_match(c.peer, c.row_name, c.source, reply), c.match) << c.name;
}

TEST(ContactMatch, NamesResolveOnlyToOneContact) {
  const Json rows = {
      {{"id", "p-1"}, {"name", "Anna Berg"}, {"instagram_usernames", {"anna.b"}}},
      {{"id", "p-2"}, {"name", "Annika Lund"}, {"relationship", "friend"}},
      {{"id", "p-3"}, {"name", "Bo"}},
      {{"id", "p-4"}, {"name", "bo"}},
      {{"id", "p-5"}, {"name", "Cleo Anders"}, {"instagram_usernames", {"anna.b"}}},
  };
  auto found = [](NameResolution r) { return std::get_if<NameFound>(&r) ? std::get<NameFound>(r).id + "/" + std::get<NameFound>(r).basis : std::string(); };
  EXPECT_EQ(found(resolve_name(rows, "ann berg")), "p-1/unique_name_prefix");
  EXPECT_EQ(found(resolve_name(rows, "berg anna")), "p-1/unique_name_prefix");
  EXPECT_EQ(found(resolve_name(rows, "  ANNA   berg ")), "p-1/exact_name");
  EXPECT_EQ(found(resolve_name(rows, "cleo")), "p-5/unique_name_prefix");
  auto several = resolve_name(rows, "ann");
  ASSERT_TRUE(std::holds_alternative<NameAmbiguous>(several));
  EXPECT_EQ(std::get<NameAmbiguous>(several).candidates[1],
            Json({{"personId", "p-2"}, {"name", "Annika Lund"}, {"relationship", "friend"}}));
  EXPECT_TRUE(std::holds_alternative<NameAmbiguous>(resolve_name(rows, "@bo")));
  EXPECT_TRUE(std::holds_alternative<NameAmbiguous>(resolve_name(rows, "anna.b")));  // two carry the username
  EXPECT_TRUE(std::holds_alternative<NameNotFound>(resolve_name(rows, "@@")));
  EXPECT_TRUE(std::holds_alternative<NameNotFound>(resolve_name(rows, "zed")));
}

class PersonLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(c.store({{"command", "contacts_begin"}, {"as_of", "a"}, {"started_at", 1}}));
    Json items = {
        {{"id", "p-1"}, {"name", "Anna Berg"}, {"communication_handles", {"phone:+15551234567", "email:anna@x.io"}},
         {"instagram_usernames", {"Anna.B"}}},
        {{"id", "p-2"}, {"name", "Annika Lund"}, {"communication_handles", {"phone:+15550000000"}}},
        {{"id", "p-3"}, {"name", "Bo Lund"}, {"communication_handles", {"phone:+15550000000"}}},
    };
    auto applied = c.store({{"command", "contacts_apply"}, {"as_of", "a"}, {"cursor", nullptr},
                            {"next_cursor", nullptr}, {"items", items}, {"fetched_at", 5}});
    ASSERT_TRUE(applied) << applied.error();
  }
  LookupOutcome run(std::optional<std::string> id, std::string query) {
    StoreContext store{c.t.app, kOwner, ostrel_account::account_generation(c.t.app)};
    return c.t.run(lookup(store, std::move(id), std::move(query)));
  }
  ContactsApp c;
};

TEST_F(PersonLookup, PeopleAreFoundByNameHandleAndIdWithTheirKeys) {
  auto by_name = run(std::nullopt, "anna");
  ASSERT_TRUE(std::holds_alternative<Resolved>(by_name));
  const Lookup& anna = std::get<Resolved>(by_name).lookup;
  EXPECT_EQ(anna.subject, Json({{"type", "person"}, {"personId", "p-1"}, {"name", "Anna Berg"}, {"basis", "unique_name_prefix"}}));
  EXPECT_EQ(anna.communication_keys, (std::set<std::string>{"email:anna@x.io", "phone:+15551234567"}));
  EXPECT_EQ(anna.instagram_usernames, (std::set<std::string>{"anna.b"}));

  auto by_handle = run(std::nullopt, "+1 555 123 4567");
  ASSERT_TRUE(std::holds_alternative<Resolved>(by_handle));
  EXPECT_EQ(std::get<Resolved>(by_handle).lookup.subject["basis"], "exact_phone_or_email");

  auto by_id = run("p-1", "");
  ASSERT_TRUE(std::holds_alternative<Resolved>(by_id));
  EXPECT_EQ(std::get<Resolved>(by_id).lookup.subject["name"], "Anna Berg");  // from the second name request

  auto shared = run(std::nullopt, "+15550000000");
  ASSERT_TRUE(std::holds_alternative<Resolved>(shared));
  const Lookup& handle = std::get<Resolved>(shared).lookup;
  EXPECT_FALSE(handle.person_id);
  EXPECT_EQ(handle.subject["contactMatch"], "ambiguous");
  EXPECT_EQ(handle.subject["candidates"].size(), 2u);

  auto lund = run(std::nullopt, "lund");
  ASSERT_TRUE(std::holds_alternative<Answer>(lund));
  EXPECT_EQ(std::get<Answer>(lund).answer["status"], "ambiguous");

  auto gone = run("p-9", "");
  ASSERT_TRUE(std::holds_alternative<Answer>(gone));
  EXPECT_EQ(std::get<Answer>(gone).answer, Json({{"status", "not_found"}, {"personId", "p-9"}, {"notice", kPersonNotFoundNotice}}));

  auto unknown = run(std::nullopt, "@new.friend");
  ASSERT_TRUE(std::holds_alternative<Resolved>(unknown));
  EXPECT_EQ(std::get<Resolved>(unknown).lookup.subject["contactMatch"], "unmatched_peer");
  auto nobody = run(std::nullopt, "zed");
  ASSERT_TRUE(std::holds_alternative<Answer>(nobody));
  EXPECT_EQ(std::get<Answer>(nobody).answer["notice"], kNameNotFoundNotice);
}

TEST(PersonLookupUnsynced, NamesNeedSyncedContactsButHandlesDoNot) {
  ContactsApp c;
  StoreContext store{c.t.app, kOwner, ostrel_account::account_generation(c.t.app)};
  auto name = c.t.run(lookup(store, std::nullopt, "anna"));
  ASSERT_TRUE(std::holds_alternative<Answer>(name));
  EXPECT_EQ(std::get<Answer>(name).answer["status"], "contacts_unavailable");
  auto handle = c.t.run(lookup(store, std::nullopt, "anna@x.io"));
  ASSERT_TRUE(std::holds_alternative<Resolved>(handle));
  EXPECT_EQ(std::get<Resolved>(handle).lookup.communication_keys, (std::set<std::string>{"email:anna@x.io"}));
}

TEST(ContactMatchesFor, InstagramBatchesAreAskedInTurnAndMerged) {
  ContactsApp c;
  StoreContext store{c.t.app, kOwner, ostrel_account::account_generation(c.t.app)};
  std::vector<std::string> ids;
  for (int i = 0; i < 41; ++i) ids.push_back(std::to_string(100 + i));
  auto merged = c.t.run(matches_for(store, "instagram", {"a", "b", "c"}, ids));
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(*merged, Json({{"matches", {{"a", Json::array()}, {"b", Json::array()}, {"c", Json::array()}}},
                           {"links", {{"items", Json::array()}}},
                           {"contactsFetchedAt", nullptr}}));
  auto refused = c.t.run(matches_for(store, "messages", {std::string(321, 'k')}, {}));
  EXPECT_EQ(refused ? "" : refused.error(), "Local storage operation failed; saved data was preserved");
}

}  // namespace
}  // namespace ostrel::last_contact
