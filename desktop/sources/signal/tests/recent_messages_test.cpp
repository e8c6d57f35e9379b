// Reading signal-cli's `receive` lines into metadata-only events: which
// messages count, which peers and names they get, the 30-day window, the
// 500-line batch and what marks a batch as possibly incomplete.
#include "desktop/sources/signal/recent_messages.h"

#include <gtest/gtest.h>

#include "core/crypto.h"

namespace ostrel::signal {
namespace {

using json::Json;

constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kTs = (kNow - 60) * 1000 + 123;
constexpr char kAnnUuid[] = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

Json data(Json extra = Json::object(), std::int64_t timestamp = kTs) {
  Json d = {{"timestamp", timestamp}, {"message", "hello"}};
  d.update(extra);
  return d;
}

Json received(Json data_message, Json envelope_extra = Json::object()) {
  Json envelope = {{"sourceNumber", "+15551230001"}, {"sourceUuid", kAnnUuid}, {"sourceName", "Ann"},
                   {"timestamp", kTs}, {"dataMessage", std::move(data_message)}};
  envelope.update(envelope_extra);
  return {{"account", "+15559990000"}, {"envelope", envelope}};
}

Json sent_copy(Json sent) {
  return {{"account", "+15559990000"},
          {"envelope", {{"sourceNumber", "+15559990000"}, {"timestamp", kTs}, {"syncMessage", {{"sentMessage", sent}}}}}};
}

std::string lines(std::initializer_list<Json> items) {
  std::string out;
  for (const auto& item : items) out += item.dump() + "\n";
  return out;
}

TEST(SignalPeer, PhoneNumbersFirstThenAccountIdsInAnyNotation) {
  struct Case {
    std::optional<std::string> number, id, peer;
  } cases[] = {
      {"+1555123", std::nullopt, "+1555123"},            // "+" and seven digits, 8 bytes
      {"+0555123", std::nullopt, "+0555123"},            // a leading 0 is taken here
      {"+123456789012345", std::nullopt, "+123456789012345"},
      {"+1234567890123456", kAnnUuid, std::string("signal:") + kAnnUuid},  // 17 bytes
      {"+12", kAnnUuid, std::string("signal:") + kAnnUuid},
      {"15551230001", std::nullopt, std::nullopt},
      {"+1555 1230", std::nullopt, std::nullopt},
      {std::nullopt, "0A1B2C3D4E5F4A6B8C7D9E0F1A2B3C4D", std::string("signal:") + kAnnUuid},
      {std::nullopt, "{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}", std::string("signal:") + kAnnUuid},
      {std::nullopt, "urn:uuid:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", std::string("signal:") + kAnnUuid},
      {std::nullopt, "not-an-id", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(peer(c.number, c.id), c.peer) << c.number.value_or("-") << c.id.value_or("-");
}

TEST(SignalProject, ADirectMessageBecomesOneEventWithItsMetadataOnly) {
  auto batch = project(lines({received(data()), sent_copy(data({{"destinationUuid", kAnnUuid}}))}), kNow);
  ASSERT_TRUE(batch) << batch.error();
  ASSERT_EQ(batch->events.size(), 2u);
  EXPECT_FALSE(batch->partial);
  const auto& in = batch->events[0];
  EXPECT_EQ(in.to_json(), Json({{"id", crypto::sha256_hex("+15551230001:" + std::to_string(kTs) + ":false")},
                                {"peer", "+15551230001"},
                                {"name", "Ann"},
                                {"at", kNow - 60},
                                {"sent", false}}));
  const auto& out = batch->events[1];
  EXPECT_EQ(out.peer, std::string("signal:") + kAnnUuid);
  EXPECT_EQ(out.name, out.peer);  // a sent message is named by its peer
  EXPECT_TRUE(out.sent);
  EXPECT_EQ(out.id, crypto::sha256_hex(out.peer + ":" + std::to_string(kTs) + ":true"));
  EXPECT_EQ(out.to_json().dump().find("hello"), std::string::npos);

  // Read twice, the same message has the same id.
  auto again = project(lines({received(data())}), kNow + 5);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->events.at(0).id, in.id);
}

TEST(SignalProject, OnlyDirectMessagesWithSomethingShownCount) {
  struct Case {
    const char* name;
    Json line;
    bool kept;
  } cases[] = {
      {"empty text", received(data({{"message", ""}})), true},
      {"null text, nothing else", received(data({{"message", nullptr}})), false},
      {"an attachment", received(data({{"message", nullptr}, {"attachments", {Json::object()}}})), true},
      {"no attachments", received(data({{"message", nullptr}, {"attachments", Json::array()}})), false},
      {"a sticker", received(data({{"message", nullptr}, {"sticker", {{"packId", "p"}}}})), true},
      {"a contact", received(data({{"message", nullptr}, {"contacts", {Json::object()}}})), true},
      {"a group", received(data({{"groupInfo", {{"groupId", "g"}}}})), false},
      {"a story reply", received(data({{"storyContext", Json::object()}})), false},
      {"a reaction", received(data({{"reaction", {{"emoji", "x"}}}})), false},
      {"a deletion", received(data({{"remoteDelete", {{"timestamp", 1}}}})), false},
      {"an edit", received(data({{"editMessage", Json::object()}})), false},
      {"an expiry notice", received(data({{"isExpirationUpdate", true}})), false},
      {"an end of session", received(data({{"isEndSession", true}})), false},
      {"a profile key", received(data({{"isProfileKeyUpdate", true}})), false},
      {"view once", received(data({{"viewOnce", true}})), false},
      {"not view once", received(data({{"viewOnce", false}})), true},
      {"disappearing", received(data({{"expiresInSeconds", 1}})), false},
      {"not disappearing", received(data({{"expiresInSeconds", 0}})), true},
      {"a receipt", Json{{"envelope", {{"sourceNumber", "+15551230001"}, {"receiptMessage", {{"isDelivery", true}}}}}}, false},
      {"typing", Json{{"envelope", {{"sourceNumber", "+15551230001"}, {"typingMessage", {{"action", "STARTED"}}}}}}, false},
      {"a sync without a sent message", Json{{"envelope", {{"syncMessage", {{"readMessages", Json::array()}}}}}}, false},
      {"no usable sender",
       received(data(), {{"sourceNumber", "+12"}, {"sourceUuid", "x"}}), false},
      {"a sender by account id only", received(data(), {{"sourceNumber", nullptr}}), true},
      {"exactly 30 days old", received(data(Json::object(), (kNow - kWindowSeconds) * 1000)), true},
      {"older than 30 days", received(data(Json::object(), (kNow - kWindowSeconds) * 1000 - 1)), false},
      {"now", received(data(Json::object(), kNow * 1000 + 999)), true},
      {"after now", received(data(Json::object(), (kNow + 1) * 1000)), false},
      {"from the owner", received(data(), {{"sourceNumber", "+15559990000"}}), false},
      {"a note to self", sent_copy(data({{"destinationNumber", "+15559990000"}})), false},
      {"a sent group message", sent_copy(data({{"groupInfo", {{"groupId", "g"}}}})), false},
      {"a sent copy without a peer", sent_copy(data()), false},
  };
  for (const auto& c : cases) {
    auto batch = project(c.line.dump() + "\n", kNow);
    ASSERT_TRUE(batch) << c.name << ": " << batch.error();
    EXPECT_EQ(batch->events.size(), c.kept ? 1u : 0u) << c.name;
    EXPECT_FALSE(batch->partial) << c.name;
  }
}

TEST(SignalProject, NamesComeFromTheSenderAndAreCutAt160Characters) {
  std::string long_name;
  for (int i = 0; i < 200; ++i) long_name += "é";
  struct Case {
    Json name;
    std::string wanted;
  } cases[] = {
      {"Ann", "Ann"},
      {"", ""},
      {nullptr, "+15551230001"},
      {long_name, long_name.substr(0, 320)},
  };
  for (const auto& c : cases) {
    auto batch = project(received(data(), {{"sourceName", c.name}}).dump(), kNow);
    ASSERT_TRUE(batch && batch->events.size() == 1) << c.name;
    EXPECT_EQ(batch->events[0].name, c.wanted);
  }
}

TEST(SignalProject, UnreadableLinesAndExceptionsMarkTheBatchPartial) {
  Json no_timestamp = received({{"message", "x"}});
  Json wrong_type = received(data({{"attachments", "one"}}));
  Json exception = received(data());
  exception["exception"] = {{"message", "untrusted identity"}};
  std::string mixed = lines({received(data()), no_timestamp, wrong_type, exception}) + "not json\n\n";
  auto batch = project(mixed, kNow);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->events.size(), 1u);
  EXPECT_TRUE(batch->partial);

  // A carriage return stays part of its line, which then still reads.
  auto crlf = project(received(data()).dump() + "\r\n", kNow);
  ASSERT_TRUE(crlf);
  EXPECT_EQ(crlf->events.size(), 1u);

  // Lines, but none that reads; empty output is an empty batch.
  EXPECT_EQ(project("{}\n[1]\nnope\n", kNow).error(), kUnsupportedReceiveText);
  EXPECT_EQ(project(no_timestamp.dump(), kNow).error(), kUnsupportedReceiveText);
  auto empty = project("\n\n", kNow);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->events.empty());
  EXPECT_FALSE(empty->partial);
  // Only exceptions: they read, so the batch stands, partial.
  auto failed = project(exception.dump(), kNow);
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->partial);
}

TEST(SignalProject, FiveHundredLinesMayBeCutAndOneMoreIsRefused) {
  std::string line = received(data()).dump() + "\n";
  std::string batch;
  for (int i = 0; i < 500; ++i) batch += line + "\n";  // empty lines do not count
  auto full = project(batch, kNow);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->events.size(), 500u);
  EXPECT_TRUE(full->partial);
  auto short_one = project(batch.substr(line.size() + 1), kNow);
  ASSERT_TRUE(short_one);
  EXPECT_FALSE(short_one->partial);
  EXPECT_EQ(project(batch + line, kNow).error(), kBatchTooLargeText);
}

}  // namespace
}  // namespace ostrel::signal
