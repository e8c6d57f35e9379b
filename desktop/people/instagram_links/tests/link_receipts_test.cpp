// Instagram link receipts, the older attribution form, the read-back and
// the username rule.
#include <gtest/gtest.h>

#include "desktop/people/instagram_links/instagram_link_sync.h"
#include "desktop/people/instagram_links/link_receipts.h"

namespace ostrel::instagram_links {
namespace {

using json::Json;

constexpr char kAccount[] = "0b3c1f0e-8a4d-4c52-9e7e-2f1d3a4b5c6d";
constexpr char kOther[] = "1b3c1f0e-8a4d-4c52-9e7e-2f1d3a4b5c6d";
constexpr char kPerson[] = "8a1d2c3b-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

Json structured(Json data) { return {{"content", Json::array()}, {"structuredContent", std::move(data)}}; }
Json texts(std::vector<Json> items) {
  Json content = Json::array();
  for (auto& item : items) content.push_back({{"type", "text"}, {"text", item.is_string() ? item : Json(json::dump(item))}});
  return {{"content", content}};
}

TEST(InstagramReceipts, SavesAndRemovalsConfirmOnlyTheInstagramAccountAsked) {
  Json account = {{"id", kAccount}, {"platform", "instagram"}, {"handle", "@@Ada.Codes"}, {"kind", "personal"}};
  const std::optional<std::string> none, expected = std::string(kAccount);
  struct Case { std::string name; Json reply; std::string operation; std::optional<std::string> expected; bool ok; };
  const std::vector<Case> cases = {
      {"@ and capitals", structured({{"account", account}}), "save", none, true},
      {"expected id", structured({{"account", account}}), "save", expected, true},
      {"trailing space", structured({{"account", {{"id", kAccount}, {"platform", "instagram"}, {"handle", "ada.codes "}}}}),
       "save", none, false},
      {"no platform", structured({{"account", {{"id", kAccount}, {"handle", "ada.codes"}}}}), "save", none, false},
      {"number payload", texts({Json(5)}), "save", none, false},
      {"structured not an object falls back", [&] { Json r = texts({Json{{"account", account}}}); r["structuredContent"] = 1; return r; }(),
       "save", none, true},
      {"removal", structured({{"removed", true}, {"platform", "instagram"}}), "unlink", none, true},
      {"removal of another platform", structured({{"removed", true}, {"platform", "other"}}), "unlink", none, false},
      {"removal names an id none expected", structured({{"removed", true}, {"account_id", kAccount}, {"platform", "instagram"}}),
       "unlink", none, false},
      {"removal of the expected id", structured({{"removed", true}, {"account_id", kAccount}, {"platform", "instagram"}}),
       "unlink", expected, true},
  };
  for (const auto& c : cases) EXPECT_EQ(bool(confirmed_receipt(c.reply, c.operation, "ada.codes", c.expected)), c.ok) << c.name;
  EXPECT_EQ(confirmed_receipt({{"isError", true}, {"content", Json::array()}}, "save", "ada.codes", none),
            std::unexpected(std::string("Ostrel did not confirm the link. Retry the saved request.")));
}

TEST(InstagramReceipts, TheOlderFormIsAnEchoedAccountWithoutPlatform) {
  Json bare = {{"id", kAccount}, {"handle", "ada.codes"}, {"kind", "personal"}};
  auto legacy = [&](Json account, Json attributed, std::string channel = "mcp_connector") {
    return Json{{"ok", true}, {"account", account}, {"provenance", {{"channel", channel}, {"account", attributed}}}};
  };
  EXPECT_TRUE(has_legacy_attribution_receipt(texts({"noise", legacy(bare, bare)})));
  Json with_platform = bare;
  with_platform["platform"] = "instagram";
  EXPECT_FALSE(has_legacy_attribution_receipt(texts({legacy(with_platform, with_platform)})));
  EXPECT_FALSE(has_legacy_attribution_receipt(texts({legacy(bare, bare, "web")})));
  Json changed = bare;
  changed["kind"] = "business";
  EXPECT_FALSE(has_legacy_attribution_receipt(texts({legacy(bare, changed)})));
  Json failed = texts({legacy(bare, bare)});
  failed["isError"] = true;
  EXPECT_FALSE(has_legacy_attribution_receipt(failed));
}

TEST(InstagramReceipts, ReadBackPicksTheOnePersonalAccountOfThePerson) {
  auto account = [](const char* id, const char* kind) {
    return Json{{"id", id}, {"platform", "instagram"}, {"handle", "Ada.Codes"}, {"kind", kind}};
  };
  auto people = [](Json list) { return structured({{"people", std::move(list)}}); };
  Json mine = {{"id", kPerson}, {"accounts", {account(kAccount, "personal"), account(kOther, "business")}}};
  Json theirs = {{"id", "someone-else"}, {"accounts", {account(kOther, "personal")}}};
  auto got = readback_account(people({theirs, mine}), kPerson, "ada.codes", std::nullopt);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["account"]["id"], kAccount);

  Json twice = {{"id", kPerson}, {"accounts", {account(kAccount, "personal"), account(kOther, "personal")}}};
  EXPECT_EQ(readback_account(people({twice}), kPerson, "ada.codes", std::nullopt),
            std::unexpected(std::string(kSeveralAccountsText)));
  EXPECT_TRUE(readback_account(people({twice}), kPerson, "ada.codes", std::string(kOther)));
  EXPECT_EQ(readback_account(people({theirs}), kPerson, "ada.codes", std::nullopt),
            std::unexpected(std::string(kNotVerifiedText)));
  EXPECT_EQ(readback_account({{"isError", true}, {"content", Json::array()}}, kPerson, "ada.codes", std::nullopt),
            std::unexpected(std::string(kVerifyFailedText)));
  EXPECT_EQ(readback_account(texts({"x"}), kPerson, "ada.codes", std::nullopt),
            std::unexpected(std::string(kVerifyUnreadableText)));
}

TEST(InstagramReceipts, UsernamesAreTrimmedUnprefixedLowerCasedAndChecked) {
  struct Case { std::string given; std::optional<std::string> want; };
  const Case cases[] = {
      {" \u00a0@@Ada.Codes_1 ", "ada.codes_1"},
      {std::string(30, 'a'), std::string(30, 'a')},
      {std::string(31, 'a'), std::nullopt},
      {"", std::nullopt},
      {"@", std::nullopt},
      {"ada-codes", std::nullopt},
      {"ad\u00e9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalized_username(c.given), c.want) << c.given;
}

}  // namespace
}  // namespace ostrel::instagram_links
