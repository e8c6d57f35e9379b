#include "desktop/sources/reply_sync/reply_records.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ostrel::reply_sync {
namespace {

using json::Json;

Json doc(Json rows) { return Json{{"schemaVersion", 2}, {"rows", std::move(rows)}}; }

const Json kAnswer = {{"matches", {{"email:no-reply@bank.example", {{{"id", "p-bank"}}}}}}};

struct ObservationCase {
  std::string name;
  std::string source;
  Json row;
  std::optional<std::string> observation;  // its JSON, or left out
};

TEST(Observations, KeepConversationsThatMayWaitForAReply) {
  const ObservationCase cases[] = {
      {"outbound only", "messages", {{"peer", "+15550100000"}, {"lastOutboundAt", 5}},
       R"({"key":"phone:+15550100000","label":"+15550100000","lastInboundAt":null,"lastOutboundAt":5,"peer":"+15550100000"})"},
      {"no time", "messages", {{"peer", "+15550100000"}}, std::nullopt},
      {"fractional times", "messages", {{"peer", "+15550100000"}, {"lastInboundAt", 1.5}, {"lastOutboundAt", 2.5}},
       std::nullopt},
      {"short code", "messages", {{"peer", "12345"}, {"lastInboundAt", 5}}, std::nullopt},
      {"seven digits", "messages", {{"peer", "1234567"}, {"lastInboundAt", 5}},
       R"({"label":"1234567","lastInboundAt":5,"lastOutboundAt":null,"peer":"1234567"})"},
      {"formatted number", "messages", {{"peer", "+1 (555) 010-9999"}, {"lastInboundAt", 5}},
       R"({"key":"phone:+15550109999","label":"+1 (555) 010-9999","lastInboundAt":5,"lastOutboundAt":null,"peer":"+1 (555) 010-9999"})"},
      {"sender name", "messages", {{"peer", "AMAZON"}, {"lastInboundAt", 5}}, std::nullopt},
      {"plus sender name", "messages", {{"peer", "+AMAZON1"}, {"lastInboundAt", 5}},
       R"({"label":"+AMAZON1","lastInboundAt":5,"lastOutboundAt":null,"peer":"+AMAZON1"})"},
      {"short code on WhatsApp", "whatsapp", {{"peer", "12345"}, {"lastInboundAt", 5}},
       R"({"label":"12345","lastInboundAt":5,"lastOutboundAt":null,"peer":"12345"})"},
      {"no-reply billing", "messages", {{"peer", "No-Reply.Billing@shop.example"}, {"lastInboundAt", 5}}, std::nullopt},
      {"noreplyx passes", "messages", {{"peer", "noreplyx@shop.example"}, {"lastInboundAt", 5}, {"name", " Shop "}},
       R"({"key":"email:noreplyx@shop.example","label":"Shop","lastInboundAt":5,"lastOutboundAt":null,"peer":"noreplyx@shop.example"})"},
      {"alerts", "messages", {{"peer", "alerts@shop.example"}, {"lastInboundAt", 5}}, std::nullopt},
      {"lid passes", "whatsapp", {{"peer", "noreply@lid"}, {"lastInboundAt", 5}},
       R"({"label":"noreply@lid","lastInboundAt":5,"lastOutboundAt":null,"peer":"noreply@lid"})"},
      {"matched no-reply is kept", "messages", {{"peer", "no-reply@bank.example"}, {"lastInboundAt", 5}},
       R"({"key":"email:no-reply@bank.example","lastInboundAt":5,"lastOutboundAt":null,"peer":"no-reply@bank.example","personId":"p-bank"})"},
      {"own number", "messages", {{"peer", "+15550001111"}, {"lastInboundAt", 5}}, std::nullopt},
      {"instagram name", "instagram", {{"peer", "123"}, {"name", "@@Jane.Doe"}, {"lastInboundAt", 5}},
       R"({"key":"instagram:123","label":"@Jane.Doe","lastInboundAt":5,"lastOutboundAt":null,"peer":"123"})"},
      {"instagram without name", "instagram", {{"peer", "123"}, {"lastInboundAt", 5}},
       R"({"key":"instagram:123","label":"123","lastInboundAt":5,"lastOutboundAt":null,"peer":"123"})"},
      {"blank name falls back", "whatsapp", {{"peer", "x@lid"}, {"name", "  "}, {"lastInboundAt", 5}},
       R"({"label":"x@lid","lastInboundAt":5,"lastOutboundAt":null,"peer":"x@lid"})"},
      {"peer too long", "whatsapp", {{"peer", std::string(321, '1')}, {"lastInboundAt", 5}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = observations(doc(Json::array({c.row})), c.source, kAnswer, "phone:+15550001111");
    if (!c.observation) {
      EXPECT_TRUE(got.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(json::dump(got[0]), *c.observation) << c.name;
  }
}

TEST(Observations, LabelsAreCutAndOnlyTheFirstTwoHundredRowsCount) {
  const std::string long_name(130, 'n');
  auto got = observations(doc(Json::array({{{"peer", "x@lid"}, {"name", long_name}, {"lastInboundAt", 1}}})),
                          "whatsapp", Json::object());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["label"], std::string(120, 'n'));

  Json rows = Json::array();
  for (int i = 0; i < 201; ++i) rows.push_back({{"peer", "+1555010" + std::to_string(1000 + i)}, {"lastInboundAt", i}});
  EXPECT_EQ(observations(doc(rows), "messages", Json::object()).size(), 200u);
  EXPECT_TRUE(observations(Json{{"schemaVersion", 1}, {"rows", rows}}, "messages", Json::object()).empty());
}

TEST(PeerKey, InstagramKeepsCaseAndLength) {
  EXPECT_EQ(peer_key("instagram", "Jane.Doe "), "instagram:Jane.Doe");
  EXPECT_EQ(peer_key("instagram", std::string(65, 'a')), std::nullopt);
  EXPECT_EQ(peer_key("instagram", std::string(64, 'a')), "instagram:" + std::string(64, 'a'));
  EXPECT_EQ(peer_key("whatsapp", "15550100000@s.whatsapp.net"), "phone:+15550100000");
}

struct WireCase {
  std::string name;
  Json operation;
  std::optional<std::string> body;
};

TEST(Wire, OneOperationPerRequest) {
  const Json base = {{"threadId", "t"}, {"source", "imessage"}};
  auto with = [&](Json extra) {
    Json op = base;
    op.update(extra);
    return op;
  };
  const WireCase cases[] = {
      {"upsert", with({{"personId", "p"}, {"receivedAt", "r"}}),
       R"({"action":"upsert","personId":"p","receivedAt":"r","source":"imessage","sourceThreadId":"t"})"},
      {"upsert without receivedAt", with({{"personId", "p"}}), std::nullopt},
      {"draft without draftSync", with({{"personId", "p"}, {"receivedAt", "r"}, {"draftSync", false}, {"draft", "d"}}),
       R"({"action":"upsert","personId":"p","receivedAt":"r","source":"imessage","sourceThreadId":"t"})"},
      {"blank summary", with({{"personId", "p"}, {"receivedAt", "r"}, {"draftSync", true}, {"draft", " d "},
                              {"summary", " \n"}}),
       R"({"action":"upsert","draft":" d ","draftSync":true,"personId":"p","receivedAt":"r","source":"imessage","sourceThreadId":"t"})"},
      {"snooze", with({{"op", "snooze"}, {"snoozeUntil", "s"}}),
       R"({"action":"snooze","snoozeUntil":"s","source":"imessage","sourceThreadId":"t"})"},
      {"snooze without time", with({{"op", "snooze"}}),
       R"({"action":"snooze","snoozeUntil":null,"source":"imessage","sourceThreadId":"t"})"},
      {"resolve dismissed", with({{"op", "resolve"}, {"reason", "dismissed"}, {"respondedAt", "x"}}),
       R"({"action":"resolve","reason":"dismissed","source":"imessage","sourceThreadId":"t"})"},
      {"resolve responded", with({{"op", "resolve"}, {"reason", "responded"}, {"respondedAt", "x"}}),
       R"({"action":"resolve","reason":"responded","respondedAt":"x","source":"imessage","sourceThreadId":"t"})"},
      {"resolve without reason", with({{"op", "resolve"}}), std::nullopt},
      {"no thread", Json{{"source", "imessage"}, {"op", "snooze"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = wire(c.operation);
    EXPECT_EQ(got ? std::optional<std::string>(json::dump(*got)) : std::nullopt, c.body) << c.name;
  }
}

struct ClassifyCase {
  std::uint16_t status;
  std::optional<std::uint64_t> retry;
  std::optional<std::string_view> code;
  ReplyOutcome outcome;
};

TEST(Classify, ReadsTheServiceAnswer) {
  const ClassifyCase cases[] = {
      {204, std::nullopt, std::nullopt, {ReplyVerdict::Sent}},
      {401, std::nullopt, std::nullopt, {ReplyVerdict::Unauthorized}},
      {403, std::nullopt, "x", {ReplyVerdict::Unauthorized}},
      {404, std::nullopt, "reply_not_found", {ReplyVerdict::Dropped}},
      {404, std::nullopt, "contact_not_found", {ReplyVerdict::Dropped}},
      {404, std::nullopt, "Reply_not_found", {ReplyVerdict::NotFound}},
      {404, std::nullopt, std::nullopt, {ReplyVerdict::NotFound}},
      {409, std::nullopt, "contact_deceased", {ReplyVerdict::Dropped}},
      {409, std::nullopt, "reply_dismissed", {ReplyVerdict::Resolved, "dismissed"}},
      {409, std::nullopt, "reply_responded", {ReplyVerdict::Resolved, "responded"}},
      {409, std::nullopt, std::nullopt, {ReplyVerdict::Rejected}},
      {429, std::nullopt, std::nullopt, {ReplyVerdict::RateLimited, "", 60}},
      {429, 7, std::nullopt, {ReplyVerdict::RateLimited, "", 7}},
      {503, std::nullopt, std::nullopt, {ReplyVerdict::ServerError}},
      {302, std::nullopt, std::nullopt, {ReplyVerdict::Rejected}},
      {400, std::nullopt, std::nullopt, {ReplyVerdict::Rejected}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify(c.status, c.retry, c.code), c.outcome) << c.status << " " << c.code.value_or("-");
  }
}

TEST(CloudStates, KeepWellFormedItemsOfTheSource) {
  const std::string id(64, 'a');
  auto item = [&](Json extra) {
    Json i = {{"source", "whatsapp"}, {"sourceThreadId", id}, {"status", "pending"},
              {"receivedAt", "2026-05-01T10:00:00Z"}};
    i.update(extra);
    return i;
  };
  Json replies = Json::array({
      item({{"snoozeUntil", "2026-05-02T00:00:00.5+02:00"}}),
      item({{"snoozeUntil", "tomorrow"}}),
      item({{"sourceThreadId", std::string(63, 'a')}}),
      item({{"sourceThreadId", "A" + std::string(63, 'a')}}),
      item({{"status", "open"}}),
      item({{"receivedAt", "1970-01-01T00:00:00Z"}}),
      item({{"source", "imessage"}}),
  });
  auto got = cloud_states(Json{{"replies", replies}}, "whatsapp");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(json::dump(got[0]),
            R"({"receivedAt":1777629600,"snoozeUntil":1777672800,"sourceThreadId":")" + id + R"(","status":"pending"})");
  EXPECT_TRUE(got[1]["snoozeUntil"].is_null());
}

}  // namespace
}  // namespace ostrel::reply_sync
