// Messaging-peer and Instagram account links through the real worker: state
// objects, save, unlink and read, a person's links, and the links restored
// from the account's messaging accounts when a contacts scan completes.
#include <gtest/gtest.h>

#include "worker_session.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;

Json sync(const std::string& key, Json value = nullptr) {
  Json action{{"command", "peer_link_sync"}, {"link_key", key}};
  if (!value.is_null()) action["value"] = std::move(value);
  return action;
}

Json link(const std::string& key, const char* operation, Json person = nullptr, Json source = "whatsapp",
          Json peer = "+15550001") {
  return {{"command", "peer_contact_link"}, {"link_key", key}, {"operation", operation},
          {"source", source},               {"peer", peer},    {"person_id", person}};
}

Json instagram(const std::string& id, const char* operation, Json person = nullptr) {
  return {{"command", "instagram_contact_link"}, {"instagram_id", id}, {"operation", operation}, {"person_id", person}};
}

// A state value whose compact text is exactly `bytes` long.
Json state_of_size(std::size_t bytes) { return {{"s", std::string(bytes - 8, 'x')}}; }

TEST(PeerLinkSync, StoresAnOpaqueObjectPerKey) {
  StoreSession session;
  auto replies = session.run({
      sync("phone:+1"),
      sync("phone:+1", {{"pending", true}}),
      sync("phone:+1"),
      sync("phone:+1", state_of_size(16'384)),
      sync("phone:+1", state_of_size(16'385)),
      sync("phone:+1", Json::array()),
      sync("phone:+1", "text"),
      sync("email:a", Json::object()),
  });
  EXPECT_EQ(replies[0]["result"], Json::object());
  EXPECT_EQ(replies[1]["result"], (Json{{"pending", true}}));
  EXPECT_EQ(replies[2]["result"], (Json{{"pending", true}}));
  EXPECT_EQ(replies[3]["result"], state_of_size(16'384));
  EXPECT_EQ(replies[4]["error"], "InvalidPage");
  EXPECT_EQ(replies[5]["error"], "InvalidPage");
  EXPECT_EQ(replies[6]["error"], "InvalidPage");
  EXPECT_EQ(replies[7]["result"], Json::object());
  EXPECT_EQ(session.result(sync("phone:+1")), state_of_size(16'384));
}

TEST(PeerLinkKeys, OnlyTheFivePrefixesWithoutWhiteSpaceOrControls) {
  StoreSession session;
  for (const char* good : {"phone:1", "email:a", "whatsapp-lid:9", "signal:x", "telegram:user:5", "email:\u00e9l\u00e8ve@x"}) {
    EXPECT_EQ(session.error(sync(good)), "") << good;
  }
  for (std::string bad : {std::string("phone:"), std::string("phone: "), std::string("Phone:1"), std::string("sms:1"),
                          std::string("email:a b"), std::string("email:a\tb"), std::string("email:a\u00a0b"),
                          std::string("email:a\u2028"), std::string("email:\u0085"), "phone:" + std::string(325, '1'),
                          std::string("")}) {
    EXPECT_EQ(session.error(sync(bad)), "InvalidPage") << bad;
    EXPECT_EQ(session.error(link(bad, "get")), "InvalidPage") << bad;
  }
  EXPECT_EQ(session.error(sync("phone:" + std::string(324, '1'))), "");
}

TEST(PeerContactLink, SaveMovesAndUnlinkDeactivates) {
  StoreSession session;
  scan_contacts(session, {contact("a", "Ann", {{"relationship", "friend"}, {"communication_handles", {"phone:+1"}}}),
                          contact("b", "Bo")});
  EXPECT_EQ(session.error(link("phone:+1", "save", "nobody")), "InvalidPage");
  for (const Json& bad : {link("phone:+1", "save"), link("phone:+1", "save", "a", "sms"), link("phone:+1", "save", "a", nullptr),
                          link("phone:+1", "save", "a", "whatsapp", nullptr), link("phone:+1", "save", "a", "whatsapp", "a\nb"),
                          link("phone:+1", "Save", "a")}) {
    EXPECT_EQ(session.error(bad), "InvalidPage") << bad.dump();
  }
  EXPECT_EQ(session.result(link("phone:+1", "get")), (Json{{"link", nullptr}, {"storage", "encrypted_local_association"}}));

  auto saved = session.result(link("phone:+1", "save", "a"));
  const auto& l = saved["link"];
  EXPECT_EQ(l["linkKey"], "phone:+1");
  EXPECT_EQ(l["source"], "whatsapp");
  EXPECT_EQ(l["personId"], "a");
  EXPECT_EQ(l["available"], true);
  EXPECT_TRUE(l["updatedAt"].is_number_integer());
  EXPECT_EQ(l["person"], (Json{{"id", "a"}, {"name", "Ann"}, {"relationship", "friend"}, {"profile_image_url", nullptr}}));

  EXPECT_EQ(session.result(link("phone:+1", "save", "b", "messages"))["link"]["personId"], "b");
  EXPECT_EQ(session.result(link("phone:+1", "unlink"))["link"], nullptr);
  EXPECT_EQ(session.result(link("phone:+1", "get"))["link"], nullptr);
  EXPECT_EQ(session.result(link("phone:+2", "unlink"))["link"], nullptr);
  EXPECT_EQ(session.result(link("phone:+1", "save", "a"))["link"]["personId"], "a");

  // The person leaves the mirror: the link stays, unavailable.
  scan_contacts(session, {contact("b", "Bo")});
  auto orphan = session.result(link("phone:+1", "get"))["link"];
  EXPECT_EQ(orphan["available"], false);
  EXPECT_EQ(orphan["person"], nullptr);
}

TEST(PersonLinks, ListsActivePeersAndInstagramAccountsOfOnePerson) {
  StoreSession session;
  scan_contacts(session, {contact("a", "Ann", {{"instagram_usernames", {"ann"}}}), contact("b", "Bo")});
  session.run({link("phone:+2", "save", "a"), link("email:a@x", "save", "a", "messages", "a@x"),
               link("signal:z", "save", "b", "signal", "signal:z"), link("phone:+3", "save", "a"), link("phone:+3", "unlink"),
               instagram("77", "save", "a"), instagram("78", "save", "b")});
  auto result = session.result({{"command", "person_links"}, {"person_id", "a"}});
  EXPECT_EQ(result["owner"], kOwner);
  EXPECT_EQ(result["available"], true);
  EXPECT_EQ(result["communicationHandles"], nullptr);
  EXPECT_EQ(result["instagramUsernames"], Json::array({"ann"}));
  ASSERT_EQ(result["peers"].size(), 2u);
  // Saved in the same second: ordered by key.
  EXPECT_EQ(result["peers"][0]["linkKey"], "email:a@x");
  EXPECT_EQ(result["peers"][1]["linkKey"], "phone:+2");
  EXPECT_EQ(result["peers"][1]["source"], "whatsapp");
  ASSERT_EQ(result["instagram"].size(), 1u);
  EXPECT_EQ(result["instagram"][0]["instagramId"], "77");

  auto nobody = session.result({{"command", "person_links"}, {"person_id", "gone"}});
  EXPECT_EQ(nobody["available"], false);
  EXPECT_EQ(nobody["communicationHandles"], Json::array());
  EXPECT_EQ(nobody["instagramUsernames"], Json::array());
  EXPECT_EQ(session.error({{"command", "person_links"}, {"person_id", ""}}), "InvalidPage");
}

Json account(const std::string& id, const char* platform, const std::string& key) {
  return {{"account_id", id}, {"platform", platform}, {"link_key", key}};
}

constexpr char kAccount[] = "0123abcd-89AB-cdef-0123-456789abcdef";

TEST(CloudPeerLinks, ACompletedScanRestoresUnclaimedKeysOfExactlyOnePerson) {
  StoreSession session;
  scan_contacts(session, {contact("x", "Local")});
  session.run({sync("phone:+9", {{"mine", 1}}), link("phone:+8", "save", "x"), link("phone:+8", "unlink")});
  scan_contacts(session, {
                             contact("a", "Ann", {{"messaging_accounts",
                                                   {account(kAccount, "imessage", "email:ann@x.org"),
                                                    account(kAccount, "signal", "signal:abc"),
                                                    account(kAccount, "whatsapp", "whatsapp-lid:42"),
                                                    account(kAccount, "Signal", "signal:capital"),
                                                    account(std::string(kAccount).substr(1), "signal", "signal:short"),
                                                    account("0123abcd-89AB-cdef-01234-56789abcdef", "signal", "signal:hyphen"),
                                                    account(kAccount, "telegram", "phone:+7"),
                                                    account(kAccount, "whatsapp", "email:ann@x.org"),
                                                    account(kAccount, "whatsapp", "phone:+9"),
                                                    account(kAccount, "whatsapp", "phone:+8"),
                                                    account(kAccount, "whatsapp", "phone:+6"),
                                                    "not an object"}}}),
                             contact("b", "Bo", {{"messaging_accounts", {account(kAccount, "whatsapp", "phone:+6")}}}),
                             contact("c", "Cy", {{"messaging_accounts", "not a list"}}),
                         });
  auto linked = [&](const std::string& key) { return session.result(link(key, "get"))["link"]; };
  EXPECT_EQ(linked("email:ann@x.org")["source"], "messages");
  EXPECT_EQ(linked("email:ann@x.org")["peer"], "ann@x.org");
  EXPECT_EQ(linked("email:ann@x.org")["personId"], "a");
  EXPECT_EQ(session.result(sync("email:ann@x.org")), (Json{{"accountId", kAccount}, {"personId", "a"}}));
  EXPECT_EQ(linked("signal:abc")["peer"], "signal:abc");
  EXPECT_EQ(linked("whatsapp-lid:42")["peer"], "42");
  for (const char* skipped : {"signal:capital", "signal:short", "signal:hyphen", "phone:+7", "phone:+9", "phone:+8", "phone:+6"}) {
    EXPECT_EQ(linked(skipped), nullptr) << skipped;
  }
  EXPECT_EQ(session.result(sync("phone:+9")), (Json{{"mine", 1}}));
}

TEST(CloudPeerLinks, ANumberWhereTextBelongsFailsTheWholeSwap) {
  StoreSession session;
  scan_contacts(session, {contact("x", "Kept")});
  std::vector<Json> actions{
      {{"command", "contacts_begin"}, {"as_of", "s"}, {"started_at", 1}},
      {{"command", "contacts_apply"},
       {"as_of", "s"},
       {"items", {contact("a", "Ann", {{"messaging_accounts", {{{"account_id", 5}, {"platform", "signal"}, {"link_key", "signal:1"}}}}})}},
       {"fetched_at", 2}},
      {{"command", "contacts_rows"}, {"query", ""}, {"offset", 0}},
  };
  auto replies = session.run(actions);
  EXPECT_EQ(replies[1]["error"], "Storage");
  EXPECT_EQ(replies[2]["result"]["rows"], Json::array({contact("x", "Kept")}));
  EXPECT_EQ(replies[2]["result"]["state"]["progress"], 0);
}

TEST(InstagramLinks, SaveGetUnlinkContextAndAvatars) {
  StoreSession session;
  scan_contacts(session, {contact("a", std::string(301, 'n'), {{"relationship", 5}}), contact("b", "Bo")});
  EXPECT_EQ(session.error(instagram("1", "save")), "InvalidPage");
  EXPECT_EQ(session.error(instagram("1", "save", "nobody")), "InvalidPage");
  for (std::string bad : {std::string(""), std::string(81, '1'), std::string("+1"), std::string("1 ")}) {
    EXPECT_EQ(session.error(instagram(bad, "get")), "InvalidPage") << bad;
  }
  EXPECT_EQ(session.error(instagram(std::string(80, '1'), "get")), "");

  // 0042 is saved last, or in the same second with the smaller id: either
  // way it is the person's newest link.
  session.run({instagram("0043", "save", "a"), instagram("0050", "save", "b")});
  auto saved = session.result(instagram("0042", "save", "a"));
  EXPECT_EQ(saved["cloudContactChanged"], false);
  EXPECT_EQ(saved["link"]["person"], (Json{{"id", "a"}, {"name", std::string(301, 'n')}, {"relationship", 5}}));

  auto context = session.result({{"command", "instagram_link_context"}, {"ids", {"0042", "0042", "9", "0050"}}});
  EXPECT_EQ(context["limit"], 40);
  EXPECT_EQ(context["source"], "explicit_local_links");
  ASSERT_EQ(context["items"].size(), 3u);
  EXPECT_EQ(context["items"][0], (Json{{"instagramId", "0042"}, {"personId", "a"}, {"name", std::string(300, 'n')},
                                       {"relationship", nullptr}}));
  EXPECT_EQ(context["items"][2]["name"], "Bo");

  auto avatars = session.result({{"command", "instagram_avatar_links"}, {"person_ids", {"b", "a", "b", "c"}}});
  EXPECT_EQ(avatars, (Json{{"links", {{"a", "0042"}, {"b", "0050"}}}}));

  EXPECT_EQ(session.result(instagram("0042", "unlink")),
            (Json{{"link", nullptr}, {"storage", "encrypted_local_association"}, {"cloudContactChanged", false}}));
  EXPECT_EQ(session.result({{"command", "instagram_avatar_links"}, {"person_ids", {"a"}}})["links"]["a"], "0043");

  scan_contacts(session, {contact("a", "Ann")});
  auto orphan = session.result(instagram("0050", "get"))["link"];
  EXPECT_EQ(orphan["available"], false);
  EXPECT_EQ(orphan["person"], nullptr);
  EXPECT_EQ(session.result({{"command", "instagram_link_context"}, {"ids", {"0050"}}})["items"], Json::array());

  Json forty_one = Json::array();
  for (int i = 0; i < 41; ++i) forty_one.push_back("1");
  EXPECT_EQ(session.error({{"command", "instagram_link_context"}, {"ids", forty_one}}), "InvalidPage");
  EXPECT_EQ(session.result({{"command", "instagram_link_sync"}, {"instagram_id", "5"}}), Json::object());
  EXPECT_EQ(session.result({{"command", "instagram_link_sync"}, {"instagram_id", "5"}, {"value", {{"p", 1}}}}), (Json{{"p", 1}}));
}

}  // namespace
}  // namespace ostrel::worker::testing
