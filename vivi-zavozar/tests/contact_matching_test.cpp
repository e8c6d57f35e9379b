// Contact matching through the real worker: handles and Instagram usernames,
// explicit links first, and Telegram peers by their hints.
#include <gtest/gtest.h>

#include "worker_session.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;

Json summary(const std::string& id, const std::string& name) {
  return {{"id", id}, {"name", name}, {"profile_image_url", nullptr}};
}

Json matches(const char* kind, Json keys, Json instagram_ids = nullptr) {
  Json action{{"command", "contact_matches"}, {"kind", kind}, {"keys", std::move(keys)}};
  if (!instagram_ids.is_null()) action["instagram_ids"] = std::move(instagram_ids);
  return action;
}

Json save_peer(const std::string& key, const std::string& person) {
  return {{"command", "peer_contact_link"}, {"link_key", key}, {"operation", "save"},
          {"source", "messages"},           {"peer", "+15550001"}, {"person_id", person}};
}

void three_contacts(StoreSession& session) {
  scan_contacts(session, {
                             contact("a", "Ann", {{"communication_handles", {"phone:+15550001", "email:ann@x.org"}},
                                                  {"profile_image_url", "https://p/a"}}),
                             contact("b", "Bo", {{"communication_handles", {"phone:+15550001"}},
                                                 {"instagram_usernames", {"bo.gram"}}}),
                             contact("c", "Cy"),
                         });
}

TEST(ContactMatches, HandlesMatchExactlyAndAnExplicitLinkWins) {
  StoreSession session;
  EXPECT_EQ(session.result(matches("communication", Json::array()))["contactsFetchedAt"], nullptr);
  three_contacts(session);

  auto found = session.result(matches("communication", {"phone:+15550001", "email:ANN@x.org", "email:ann@x.org"}));
  EXPECT_EQ(found["owner"], kOwner);
  EXPECT_EQ(found["contactsFetchedAt"], 1000);
  EXPECT_EQ(found["links"], (Json{{"items", Json::array()}}));
  EXPECT_EQ(found["matches"]["phone:+15550001"],
            Json::array({Json{{"id", "a"}, {"name", "Ann"}, {"profile_image_url", "https://p/a"}}, summary("b", "Bo")}));
  EXPECT_EQ(found["matches"]["email:ANN@x.org"], Json::array());
  EXPECT_EQ(found["matches"]["email:ann@x.org"].size(), 1u);
  EXPECT_EQ(session.result(matches("instagram", {"bo.gram"}))["matches"]["bo.gram"], Json::array({summary("b", "Bo")}));

  // The owner linked the number to Cy, who does not carry it.
  session.result(save_peer("phone:+15550001", "c"));
  auto linked = session.result(matches("communication", {"phone:+15550001"}));
  EXPECT_EQ(linked["matches"]["phone:+15550001"],
            Json::array({Json{{"id", "c"}, {"name", "Cy"}, {"profile_image_url", nullptr}, {"basis", "explicit_link"}}}));

  // Cy leaves the mirror: the link still answers, with nobody.
  scan_contacts(session, {contact("a", "Ann", {{"communication_handles", {"phone:+15550001"}}})});
  EXPECT_EQ(session.result(matches("communication", {"phone:+15550001"}))["matches"]["phone:+15550001"], Json::array());
  // Instagram keys never ask the peer links.
  EXPECT_EQ(session.result(matches("instagram", {"phone:+15550001"}))["matches"]["phone:+15550001"], Json::array());
}

TEST(ContactMatches, HandlesWithEscapedOrNonAsciiCharactersAreFound) {
  StoreSession session;
  const std::string quoted = "email:\"q\\uote\"\t@x.org";
  const std::string accented = "email:\u00e9l\u00e8ve@\u00e9cole.fr";
  scan_contacts(session, {contact("a", "Ann", {{"communication_handles", {quoted, accented}},
                                               {"instagram_usernames", {"\u00fcber.user"}},
                                               {"telegram_usernames", {"@Ann_T"}}}),
                          contact("b", "Bo", {{"notes", "email:x@y.org"}})});
  auto found = session.result(matches("communication", {quoted, accented, "email:x@y.org"}));
  EXPECT_EQ(found["matches"][quoted].size(), 1u);
  EXPECT_EQ(found["matches"][accented].size(), 1u);
  EXPECT_EQ(found["matches"]["email:x@y.org"], Json::array());
  EXPECT_EQ(session.result(matches("instagram", {"\u00fcber.user"}))["matches"]["\u00fcber.user"].size(), 1u);
  auto rows = session.result({{"command", "contacts_rows"}, {"query", "ber.us"}, {"offset", 0}});
  EXPECT_EQ(rows["matched"], 1);
}

TEST(ContactMatches, InstagramLinksAreReportedBesideTheMatches) {
  StoreSession session;
  three_contacts(session);
  session.result({{"command", "instagram_contact_link"}, {"instagram_id", "123"}, {"operation", "save"}, {"person_id", "a"}});
  auto result = session.result(matches("instagram", Json::array(), {"123", "999", "123"}));
  Json item{{"instagramId", "123"}, {"personId", "a"}, {"available", true}, {"name", "Ann"}};
  EXPECT_EQ(result["links"], (Json{{"items", {item, item}}}));

  Json forty = Json::array();
  for (int i = 0; i < 40; ++i) forty.push_back(std::to_string(i + 1));
  EXPECT_EQ(session.call(matches("instagram", Json::array(), forty)).contains("result"), true);
  Json forty_one = forty;
  forty_one.push_back("41");
  EXPECT_EQ(session.error(matches("instagram", Json::array(), forty_one)), "InvalidPage");
  EXPECT_EQ(session.error(matches("instagram", Json::array(), {"12a"})), "InvalidPage");

  Json many_keys = Json::array();
  for (int i = 0; i < 201; ++i) many_keys.push_back(numbered("k", i));
  for (const Json& bad : {matches("email", Json::array()), matches("communication", many_keys),
                          matches("communication", {""}), matches("communication", {std::string(321, 'k')})}) {
    EXPECT_EQ(session.error(bad), "InvalidPage");
  }
}

Json telegram(Json peers) { return {{"command", "telegram_contact_matches"}, {"peers", std::move(peers)}}; }

TEST(TelegramContactMatches, HintsAreTriedInOrderAndTheFirstThatFindsDecides) {
  StoreSession session;
  scan_contacts(session, {
                             contact("a", "Dana Smith", {{"communication_handles", {"phone:+4915112345"}}}),
                             contact("b", "Eve", {{"telegram_usernames", {"@@Eve_T"}}}),
                             contact("c", "Sam Lee"),
                             contact("d", "sam lee"),
                             contact("e", "Lin", {{"telegram_usernames", {"lin_x"}}}),
                         });
  session.result({{"command", "peer_contact_link"}, {"link_key", "telegram:user:7"}, {"operation", "save"},
                  {"source", "telegram"}, {"peer", "telegram:user:7"}, {"person_id", "e"}});
  session.result({{"command", "peer_contact_link"}, {"link_key", "telegram:user:8"}, {"operation", "save"},
                  {"source", "telegram"}, {"peer", "telegram:user:8"}, {"person_id", "e"}});
  scan_contacts(session, {
                             contact("a", "Dana Smith", {{"communication_handles", {"phone:+4915112345"}}}),
                             contact("b", "Eve", {{"telegram_usernames", {"@@Eve_T"}}}),
                             contact("c", "Sam Lee"),
                             contact("d", "sam lee"),
                             contact("f", "Lin2"),
                         });
  session.result({{"command", "peer_contact_link"}, {"link_key", "telegram:user:7"}, {"operation", "save"},
                  {"source", "telegram"}, {"peer", "telegram:user:7"}, {"person_id", "f"}});

  auto result = session.result(telegram({
      {{"peer", "telegram:user:1"}, {"phone", "+4915112345"}, {"username", "eve_t"}},
      {{"peer", "telegram:user:2"}, {"phone", "+0915112345"}, {"username", "@@EVE_T"}},
      {{"peer", "telegram:user:3"}, {"name", "  Sam   Lee "}},
      {{"peer", "telegram:user:4"}, {"name", "Bo"}, {"username", "abc"}, {"phone", 5}},
      {{"peer", "telegram:user:5"}, {"name", "Dana  Smith"}},
      {{"peer", "telegram:user:7"}, {"phone", "+4915112345"}},
      {{"peer", "telegram:user:8"}},
  }));
  const auto& m = result["matches"];
  EXPECT_EQ(m["telegram:user:1"], (Json{{"status", "matched"}, {"basis", "phone"}, {"people", {summary("a", "Dana Smith")}}}));
  EXPECT_EQ(m["telegram:user:2"], (Json{{"status", "matched"}, {"basis", "username"}, {"people", {summary("b", "Eve")}}}));
  EXPECT_EQ(m["telegram:user:3"],
            (Json{{"status", "ambiguous"}, {"basis", "name"}, {"people", {summary("c", "Sam Lee"), summary("d", "sam lee")}}}));
  EXPECT_EQ(m["telegram:user:4"], (Json{{"status", "none"}, {"basis", "none"}, {"people", Json::array()}}));
  EXPECT_EQ(m["telegram:user:5"], (Json{{"status", "suggested"}, {"basis", "name"}, {"people", {summary("a", "Dana Smith")}}}));
  EXPECT_EQ(m["telegram:user:7"]["status"], "matched");
  EXPECT_EQ(m["telegram:user:7"]["basis"], "explicit_link");
  EXPECT_EQ(m["telegram:user:7"]["people"][0]["id"], "f");
  EXPECT_EQ(m["telegram:user:8"], (Json{{"status", "unavailable_link"}, {"basis", "explicit_link"}, {"people", Json::array()}}));
  EXPECT_EQ(result["contactsFetchedAt"], 1000);

  for (const char* bad : {"telegram:user:1a", "telegram:user:", "telegram:user:123456789012345678901", "tg:1"}) {
    EXPECT_EQ(session.error(telegram({{{"peer", "telegram:user:1"}}, {{"peer", bad}}})), "InvalidPage") << bad;
  }
  EXPECT_EQ(session.error(telegram({"telegram:user:1"})), "InvalidPage");
}

}  // namespace
}  // namespace ostrel::worker::testing
