#include "desktop/sources/signal/signal_send.h"

#include <gtest/gtest.h>

#include "desktop/sources/signal/signal_accounts.h"
#include "desktop/sources/signal/tests/signal_fixture.h"

namespace ostrel::signal {
namespace {

using json::Json;
using testing::SignalFixture;

constexpr char kAccount[] = "+15550001111";
constexpr char kPeer[] = "+15550002222";

TEST(SignalRecipients, AcceptPhoneNumbersAndLowerCaseAccountIdsOnly) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {{"+1234567", true},         {"+123456789012345", true}, {"+123456", false},
               {"+1234567890123456", false}, {"+0234567", false},        {"1234567", false},
               {"+12345a7", false},
               {"0f3c8a52-6d1e-4b7a-9c2d-3e4f5a6b7c8d", true},
               {"0F3C8A52-6D1E-4B7A-9C2D-3E4F5A6B7C8D", false},
               {"0f3c8a526d1e4b7a9c2d3e4f5a6b7c8d", false},
               {"{0f3c8a52-6d1e-4b7a-9c2d-3e4f5a6b7c8d}", false}};
  for (const auto& c : cases) EXPECT_EQ(valid_recipient(c.text), c.valid) << c.text;
}

TEST(SignalRecipients, TheLinkedAccountIsTheOneListedNumberElseItsId) {
  const char* id = "0f3c8a52-6d1e-4b7a-9c2d-3e4f5a6b7c8d";
  struct Case {
    Json listing;
    std::optional<std::string> account;
  } cases[] = {
      {Json::array({{{"number", "+15550001111"}, {"uuid", id}}}), "+15550001111"},
      {Json::array({{{"number", "+05550001111"}, {"uuid", id}}}), id},
      {Json::array({{{"uuid", 5}, {"aci", id}}}), id},
      {Json::array({{{"number", "+0"}, {"uuid", "0F3C8A52-6D1E-4B7A-9C2D-3E4F5A6B7C8D"}, {"aci", id}}}), std::nullopt},
      {Json::array({{{"number", "+15550001111"}}, {{"number", "+15550003333"}}}), std::nullopt},
      {Json::array(), std::nullopt},
      {Json::array({"+15550001111"}), std::nullopt},
      {Json::object(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(linked_account(c.listing.dump()), c.account) << c.listing.dump();
  EXPECT_EQ(linked_account("not json"), std::nullopt);
}

TEST(SignalSendClassification, SubmittedOnlyWithSignalCliConfirmation) {
  struct Case {
    bool normal;
    int code;
    const char* out;
    const char* err;
    SendState state;
  } cases[] = {
      {true, 0, R"({"timestamp":1700000000000})", "", SendState::Submitted},
      {true, 0, R"({"timestamp":1700000000000,"results":[{"type":"SUCCESS"},{"type":"SUCCESS"}]})", "", SendState::Submitted},
      {true, 0, R"({"timestamp":1700000000000,"results":[]})", "", SendState::Unknown},
      {true, 0, R"({"timestamp":1700000000000,"results":[{"type":"SUCCESS"},{"type":"UNREGISTERED_FAILURE"}]})", "", SendState::Unknown},
      {true, 0, R"({"timestamp":1700000000000,"results":{}})", "", SendState::Unknown},
      {true, 0, R"({"timestamp":0})", "", SendState::Unknown},
      {true, 0, R"({"timestamp":-5})", "", SendState::Unknown},
      {true, 0, R"({"timestamp":1.5})", "", SendState::Unknown},
      {true, 0, R"({"timestamp":18446744073709551615})", "", SendState::Unknown},
      {true, 0, R"({})", "", SendState::Unknown},
      {true, 0, "sent", "", SendState::Unknown},
      {true, 1, "", "User +15550002222 is not registered.", SendState::NotStarted},
      {true, 1, "", "Invalid account: +1", SendState::NotStarted},
      {true, 1, "", "\xff Invalid number", SendState::NotStarted},
      {true, 1, "", "Network failure", SendState::Unknown},
      {true, 2, "", "Invalid number", SendState::Unknown},
      {false, 9, R"({"timestamp":1700000000000})", "", SendState::Unknown},
  };
  for (const auto& c : cases) {
    auto outcome = classify_send(c.normal, c.code, c.out, c.err);
    EXPECT_EQ(outcome.state, c.state) << c.out << c.err;
    EXPECT_EQ(outcome.message.has_value(), c.state == SendState::Submitted);
  }
}

TEST(SignalSendMarker, WritesTheAccountWholeAndReadsOnlyAValidOne) {
  SignalFixture f;
  EXPECT_EQ(marker_account(f.data), std::nullopt);
  ASSERT_TRUE(write_marker(f.data, kAccount).has_value());
  EXPECT_EQ(marker_account(f.data), kAccount);
  std::ofstream(f.data / kMarkerName) << "  +15550001111\n";
  EXPECT_EQ(marker_account(f.data), kAccount);
  std::ofstream(f.data / kMarkerName) << "+0555";
  EXPECT_EQ(marker_account(f.data), std::nullopt);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(f.data)) ++files;
  EXPECT_EQ(files, 1u);  // no temporary marker is left behind
}

TEST(SignalRoutes, OnlyOneRecentDirectConversationWithTheExactPeerRoutes) {
  const std::string id = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
  const std::string by_id = "signal:" + id;
  Json records = Json::array({{{"peer", kPeer}}, {{"peer", by_id}}, {{"peer", "+15550003333"}},
                              {{"peer", "+15550003333"}}, {{"peer", 5}}, "text",
                              {{"peer", "signal:0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"}}});
  struct Case {
    std::string peer;
    std::optional<std::string> route;
  } cases[] = {
      {kPeer, std::string("signal:") + kPeer},
      {by_id, by_id},
      {"+15550003333", std::nullopt},                                // two records: not one conversation
      {"+15550004444", std::nullopt},                                // never received here
      {"signal:0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", std::nullopt},  // a record, but not the lower-case form
      {id, std::nullopt},
      {"signal:", std::nullopt},
      {"group:abc", std::nullopt},
  };
  for (const auto& c : cases) {
    auto route = route_for(records, c.peer);
    EXPECT_EQ(route ? std::optional(*route) : std::nullopt, c.route) << c.peer;
    if (!route) {
      EXPECT_EQ(route.error(), kRouteText);
    }
  }
  EXPECT_EQ(parse_route("signal:+15550002222"), "+15550002222");
  EXPECT_EQ(parse_route(by_id), id);
  for (const char* route : {"signal:", "signal:+0555000222", "tg:123", "signal:0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"}) {
    EXPECT_EQ(parse_route(route), std::nullopt) << route;
  }
}

TEST(SignalRoutes, TheFingerprintCoversRouteAccountAndSwitch) {
  SignalFixture f;
  Json records = Json::array({{{"peer", kPeer}}, {{"peer", "+15550003333"}}});
  auto review = [&](bool access, std::string_view peer, std::string_view account, bool strict) {
    return review_with(f.data, access, records, peer, account, strict);
  };
  EXPECT_EQ(review(true, kPeer, kAccount, true).error(), kSwitchOffText);  // no marker
  auto off = review(true, kPeer, kAccount, false);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->route, std::string("signal:") + kPeer);
  EXPECT_EQ(off->fingerprint.size(), 64u);

  ASSERT_TRUE(write_marker(f.data, kAccount));
  auto on = review(true, kPeer, kAccount, true);
  ASSERT_TRUE(on);
  EXPECT_NE(on->fingerprint, off->fingerprint);
  EXPECT_EQ(review(true, kPeer, kAccount, false)->fingerprint, on->fingerprint);
  EXPECT_NE(review(true, "+15550003333", kAccount, true)->fingerprint, on->fingerprint);
  // Bound to another linked account, or access off: strict fails, the loose
  // review shows the change in its fingerprint.
  EXPECT_EQ(review(true, kPeer, "+15550009999", true).error(), kSwitchOffText);
  EXPECT_EQ(review(false, kPeer, kAccount, true).error(), kSwitchOffText);
  EXPECT_EQ(review(false, kPeer, kAccount, false)->fingerprint, off->fingerprint);
  EXPECT_EQ(review(true, "+15550004444", kAccount, false).error(), kRouteText);
}

struct SendFixture : SignalFixture {
  SendFixture() { write_marker(data, kAccount).value(); }
  void script_send(const Json& send) {
    script({{"listAccounts", {{"stdout", Json::array({{{"number", kAccount}}}).dump()}}}, {"send", send}});
  }
  SendOutcome send(std::string text = "See you at 7?") {
    return run(send_text(scope, data, account, kAccount, kPeer, std::move(text)));
  }
};

TEST(SignalSend, TheTextGoesOnlyThroughStandardInput) {
  SendFixture f;
  f.script_send({{"stdout", R"({"timestamp":1700000000000,"results":[{"type":"SUCCESS"}]})"}});
  auto outcome = f.send("Dinner at 7? ünïcode");
  EXPECT_EQ(outcome.state, SendState::Submitted);
  EXPECT_EQ(outcome.message, kSubmittedText);
  auto runs = f.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1]["argv"], Json({"--scrub-log", "--data-dir", f.data.string(), "--output", "json",
                                   "--trust-new-identities", "on-first-use", "-a", kAccount, "send",
                                   "--message-from-stdin", kPeer}));
  EXPECT_EQ(runs[1]["stdin"], "Dinner at 7? ünïcode");
  for (const auto& run : runs) {
    for (const auto& argument : run["argv"]) EXPECT_EQ(argument.get<std::string>().find("Dinner"), std::string::npos);
  }
}

TEST(SignalSend, OutcomesOfTheSendRun) {
  struct Case {
    const char* what;
    Json send;
    SendState state;
  } cases[] = {
      {"refused recipient", {{"stderr", "User +15550002222 is not registered."}, {"exit", 1}}, SendState::NotStarted},
      {"other failure", {{"stderr", "Failed to send message"}, {"exit", 1}}, SendState::Unknown},
      {"no confirmation", {{"stdout", "{}"}}, SendState::Unknown},
      {"killed", {{"exit", 137}}, SendState::Unknown},
      {"confirmed, leaving a process behind", {{"stdout", R"({"timestamp":1})"}, {"grandchild", true}}, SendState::Submitted},
  };
  for (const auto& c : cases) {
    SendFixture f;
    f.script_send(c.send);
    EXPECT_EQ(f.send().state, c.state) << c.what;
    auto runs = f.runs();
    ASSERT_EQ(runs.size(), 2u) << c.what;
    if (long grandchild = runs[1]["grandchild"].get<long>(); grandchild > 0) {
      EXPECT_TRUE(testing::process_gone(grandchild)) << c.what;
    }
  }
}

TEST(SignalSend, NothingStartsUnlessEverythingStillHolds) {
  struct Case {
    const char* what;
    std::function<void(SendFixture&)> change;
    std::string text;
    std::size_t runs;
  } cases[] = {
      {"blank text", [](SendFixture&) {}, " \n\t", 0},
      {"Unicode white space only", [](SendFixture&) {}, "\u00A0\u3000\u2028\u205F", 0},
      {"text too long", [](SendFixture&) {}, std::string(8'001, 'x'), 0},
      {"switch off", [](SendFixture& f) { std::filesystem::remove(f.data / kMarkerName); }, "hi", 0},
      {"switch bound to another account", [](SendFixture& f) { write_marker(f.data, "+15550009999").value(); }, "hi", 0},
      {"access off", [](SendFixture& f) { f.state.access = false; }, "hi", 0},
      {"no signal-cli", [](SendFixture& f) { f.state.settings.places.clear(); }, "hi", 0},
      {"linked as someone else",
       [](SendFixture& f) { f.script({{"listAccounts", {{"stdout", R"([{"number":"+15550009999"}])"}}}}); }, "hi", 1},
  };
  for (const auto& c : cases) {
    SendFixture f;
    f.script_send({{"stdout", R"({"timestamp":1})"}});
    c.change(f);
    EXPECT_EQ(f.send(c.text).state, SendState::NotStarted) << c.what;
    EXPECT_EQ(f.runs().size(), c.runs) << c.what;
  }
  SendFixture f;
  f.script_send({{"stdout", R"({"timestamp":1})"}});
  EXPECT_EQ(f.run(send_text(f.scope, f.data, f.account, kAccount, "+0123", "hi")).state, SendState::NotStarted);
}

TEST(SignalSend, AHangingSendEndsUnknownAndLeavesNoProcess) {
  struct Case {
    const char* what;
    std::function<void(SendFixture&)> revoke;
  } cases[] = {
      {"switch turned off", [](SendFixture& f) { std::filesystem::remove(f.data / kMarkerName); }},
      {"account change", [](SendFixture& f) { f.account += 1; }},
      {"time budget", [](SendFixture&) {}},
  };
  for (const auto& c : cases) {
    SendFixture f;
    f.state.settings.timings.send = std::chrono::milliseconds(1'500);
    f.script_send({{"hang", true}, {"grandchild", true}});
    auto running = f.start(send_text(f.scope, f.data, f.account, kAccount, kPeer, "hello"));
    while (f.runs().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto revoked_at = std::chrono::steady_clock::now();
    c.revoke(f);
    EXPECT_EQ(running.get().state, SendState::Unknown) << c.what;
    if (std::string(c.what) != "time budget") {
      EXPECT_LT(std::chrono::steady_clock::now() - revoked_at, std::chrono::milliseconds(250)) << c.what;
    }
    auto send_run = f.runs()[1];
    EXPECT_EQ(send_run["stdin"], "hello");
    EXPECT_TRUE(testing::process_gone(send_run["pid"].get<long>())) << c.what;
    EXPECT_TRUE(testing::process_gone(send_run["grandchild"].get<long>())) << c.what;
  }
}

}  // namespace
}  // namespace ostrel::signal
