// The shared rules of contact links: link keys and person accounts, reading
// and confirming people-tool replies, the handle plan and archived threads.
#include <gtest/gtest.h>

#include "desktop/people/contact_links/contact_add_handle.h"
#include "desktop/people/contact_links/link_checks.h"

namespace ostrel::contact_links {
namespace {

using json::Json;

constexpr char kAccount[] = "0b3c1f0e-8a4d-4c52-9e7e-2f1d3a4b5c6d";
constexpr char kSignal[] = "signal:0b3c1f0e-8a4d-4c52-9e7e-2f1d3a4b5c6d";

TEST(LinkChecks, CheckedKeysOnlyConversationsThatCanHoldACloudAccount) {
  struct Case { std::string source, peer; std::expected<std::string, std::string> want; };
  const Case cases[] = {
      {"messages", "+15550001", "phone:+15550001"},
      {"signal", "Ada@Example.com", "email:ada@example.com"},
      {"whatsapp", "15550001@s.whatsapp.net", "phone:+15550001"},
      {"signal", kSignal, kSignal},
      {"imessage", "+15550001", std::unexpected(std::string(kChooseSourceText))},
      {"whatsapp", "120363000000000001@g.us", std::unexpected(std::string(kNoLinkKeyText))},
      {"whatsapp", kSignal, std::unexpected(std::string(kCannotLinkText))},
      {"messages", "telegram:user:42", std::unexpected(std::string(kCannotLinkText))},
  };
  for (const auto& c : cases) EXPECT_EQ(checked(c.source, c.peer), c.want) << c.source << " " << c.peer;
}

TEST(LinkChecks, CloudAccountTakesPlatformAndLabelFromTheSource) {
  EXPECT_EQ(cloud_account("signal", "phone:+15550001"), (CloudAccount{"other", "Signal", "+15550001"}));
  EXPECT_EQ(cloud_account("whatsapp", "whatsapp-lid:12345@lid"), (CloudAccount{"whatsapp", std::nullopt, "12345@lid"}));
  EXPECT_EQ(cloud_account("telegram", "telegram:user:42"), (CloudAccount{"other", "Telegram", "42"}));
  EXPECT_EQ(cloud_account("messages", "email:a@b.c"), (CloudAccount{"other", "iMessage", "a@b.c"}));
  EXPECT_EQ(cloud_account("telegram", "signal:x"), std::nullopt);
  EXPECT_EQ(cloud_account("messages", "pho"), std::nullopt);
  EXPECT_EQ(cloud_account("messages", "group:1"), std::nullopt);
}

Json content_reply(std::vector<std::string> texts) {
  Json content = Json::array();
  for (auto& t : texts) content.push_back({{"type", "text"}, {"text", t}});
  return {{"content", content}};
}

TEST(LinkChecks, DataOfPrefersStructuredContentThenTheFirstJsonText) {
  EXPECT_EQ(data_of({{"structuredContent", {{"a", 1}}}, {"content", Json::array()}}), Json({{"a", 1}}));
  EXPECT_EQ(data_of(content_reply({"not json", "[2]", "{}"})), Json({2}));
  EXPECT_EQ(data_of({{"structuredContent", 3}, {"content", {{{"text", "7"}}}}}), Json(7));
  EXPECT_EQ(data_of(content_reply({"nope"})), std::nullopt);
  EXPECT_EQ(data_of(Json(nullptr)), std::nullopt);
}

TEST(LinkChecks, ReceiptsConfirmOnlyTheAccountAsked) {
  auto save = [](Json account, Json extra = Json::object()) {
    Json data = {{"ok", true}, {"account", std::move(account)}};
    data.update(extra);
    return Json{{"content", Json::array()}, {"structuredContent", data}};
  };
  Json good = {{"id", kAccount}, {"platform", "other"}, {"handle", "@@ADA@Example.com"}};
  const std::optional<std::string> none, expected = std::string(kAccount), other = std::string("x");
  struct Case {
    std::string name;
    Json reply;
    std::string operation;
    std::optional<std::string> expected;
    std::optional<std::string> error;  // none: confirmed
  };
  const std::vector<Case> cases = {
      {"leading @ and case", save(good), "save", none, std::nullopt},
      {"the expected account", save(good), "save", expected, std::nullopt},
      {"another expected account", save(good), "save", other, kDifferentAccountText},
      {"another platform", save({{"id", kAccount}, {"platform", "whatsapp"}, {"handle", "ada@example.com"}}), "save",
       none, kDifferentAccountText},
      {"id not a UUID", save({{"id", "42"}, {"platform", "other"}, {"handle", "ada@example.com"}}), "save", none,
       kDifferentAccountText},
      {"isError wins", [&] { Json r = save(good); r["isError"] = true; return r; }(), "save", none,
       "Ostrel did not confirm the contact request (tool error). Your saved request is preserved."},
      {"ok false", save(good, {{"ok", false}}), "save", none,
       "Ostrel did not confirm the contact request (tool error). Your saved request is preserved."},
      {"error code", save(good, {{"error", "Person not found"}}), "save", none,
       "This contact no longer exists in Ostrel. Refresh Contacts before linking."},
      {"no data", content_reply({"x"}), "save", none, kUnreadableReplyText},
      {"removal of the expected account", save(nullptr, {{"removed", true}, {"account_id", kAccount}}), "unlink",
       expected, std::nullopt},
      {"removal without an id while one is expected", save(nullptr, {{"removed", true}}), "unlink", expected,
       kRemovalUnconfirmedText},
      {"removal without an id", save(nullptr, {{"removed", true}}), "unlink", none, std::nullopt},
      {"removal not done", save(nullptr, {{"removed", false}}), "unlink", none, kRemovalUnconfirmedText},
  };
  for (const auto& c : cases) {
    auto got = confirmed_receipt(c.reply, c.operation, "other", "ada@example.com", c.expected);
    if (c.error) {
      EXPECT_EQ(got, std::unexpected(*c.error)) << c.name;
    } else {
      EXPECT_TRUE(got) << c.name << ": " << (got ? "" : got.error());
    }
  }
}

TEST(LinkChecks, HandlePlanComparesNormalFormsAndAsksBeforeReplacing) {
  struct Case { std::string name; Json contact; std::string key; bool replace; HandlePlan want; };
  const Case cases[] = {
      {"spaces and brackets", {{"phone", "+1 (555) 123-4567"}}, "phone:+15551234567", false, HandlePresent{}},
      {"listed only", {{"contact_methods", {{"emails", {" a.b@x.com "}}}}}, "email:ab@x.com", false, HandlePresent{}},
      {"no country code", {{"phone", "555-123-4567"}}, "phone:+15551234567", false,
       HandleConfirmReplace{"+15551234567", "555-123-4567", "phone"}},
      {"confirmed", {{"phone", "555-123-4567"}}, "phone:+15551234567", true, HandleSet{"+15551234567", "phone"}},
      {"blank primary", {{"phone", " \t "}}, "phone:+15551234567", false, HandleSet{"+15551234567", "phone"}},
      {"no primary", Json::object(), "email:a@x.com", false, HandleSet{"a@x.com", "email"}},
      {"signal key", Json::object(), kSignal, false, HandleUnsupported{}},
      {"short key", Json::object(), "ph", false, HandleUnsupported{}},
  };
  for (const auto& c : cases) EXPECT_EQ(handle_plan(c.contact, c.key, c.replace), c.want) << c.name;
}

TEST(LinkChecks, AHandleIsSavedOnlyWithoutAnyFormOfRefusal) {
  auto reply = [](Json data) { return Json{{"content", Json::array()}, {"structuredContent", std::move(data)}}; };
  EXPECT_TRUE(handle_saved(reply({{"ok", true}, {"not_applied", {"email"}}}), "phone"));
  EXPECT_TRUE(handle_saved(reply(Json::object()), "phone"));
  EXPECT_FALSE(handle_saved(reply({{"ok", false}}), "phone"));
  EXPECT_FALSE(handle_saved(reply({{"not_applied", {"phone"}}}), "phone"));
  EXPECT_FALSE(handle_saved(reply({{"error", "conflict"}}), "phone"));
  EXPECT_FALSE(handle_saved({{"isError", true}, {"structuredContent", Json::object()}}, "phone"));
  EXPECT_FALSE(handle_saved(content_reply({"not json"}), "phone"));
}

TEST(LinkChecks, ArchiveThreadsCoverThePhoneInEveryArchivedForm) {
  using T = std::vector<ArchiveThread>;
  EXPECT_EQ(archive_threads("messages", "+15550001", "phone:+15550001"),
            (T{{"imessage", "+15550001"}, {"whatsapp", "+15550001"}, {"whatsapp", "15550001@s.whatsapp.net"}}));
  EXPECT_EQ(archive_threads("signal", kSignal, kSignal), T{});
  EXPECT_EQ(archive_threads("telegram", "telegram:user:42", "telegram:user:42"), (T{{"telegram", "telegram:user:42"}}));
  EXPECT_EQ(archive_threads("messages", "Ada@Example.com", "email:ada@example.com"),
            (T{{"imessage", "Ada@Example.com"}, {"imessage", "ada@example.com"}}));
}

}  // namespace
}  // namespace ostrel::contact_links
