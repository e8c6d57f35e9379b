// What an agent host drops once an intent's certificate and signature hold:
// the sender and recipient, the certificate's categories and contacts, and
// every thread check, each case with its reason. The intents are Alice's
// own, changed and signed again by her agent.
#include <gtest/gtest.h>

#include "msg/agent_intents/tests/host_support.h"

namespace ostrel::msg::agent_intents {
namespace {

using namespace testing;

constexpr std::uint64_t kMonday = 1'704'067'200'000;
constexpr std::uint64_t kNow = kMonday + 6 * kHour;
const Handle kCarol = handle("c@x.org");
constexpr std::uint8_t kAliceSeed = 1, kAliceAgent = 101;

AgentSetup at_monday() {
  AgentSetup s;
  s.limits = {100, 100, 0};
  s.cert_issued = kNow - kHour;
  return s;
}

IntentMessage intent_of(const Outbound& out) {
  auto body = AgentBody::from_bytes(out.body);
  return std::get<SignedIntent>(body->value).intent;
}

AgentCertificate alice_cert(std::vector<IntentCategory> categories = {}, ContactScope scope = ContactScope::any()) {
  if (categories.empty()) {
    for (std::size_t c = 0; c < kCategories; ++c) categories.push_back(static_cast<IntentCategory>(c));
  }
  return *AgentCertificate::issue(key(kAliceSeed), kAlice, key(kAliceAgent).public_key(), 1, kNow - kHour,
                                  kMaxCertLifetimeMs, categories, std::move(scope));
}

Bytes signed_by_alice(const IntentMessage& intent, AgentCertificate cert = alice_cert()) {
  return AgentBody{SignedIntent::sign(std::move(cert), key(kAliceAgent), intent)}.to_bytes();
}

TEST(AgentHostReceive, ChecksAfterTheSignatureDropWithTheirReasons) {
  Agent alice = make_agent(kAlice, kAliceSeed, {kBob}, at_monday());
  Agent bob = make_agent(kBob, 3, {kAlice}, at_monday());
  auto opened = alice->open(kBob, sample_payload(IntentKind::SharePlace), std::nullopt, kNow);
  auto ours = bob->open(kAlice, sample_payload(IntentKind::SharePlace), std::nullopt, kNow);
  auto meeting = bob->open(kAlice, sample_payload(IntentKind::ProposeMeeting), std::nullopt, kNow);
  ASSERT_TRUE(opened && ours && meeting);
  const IntentMessage opener = intent_of(*opened);
  const IntentMessage bobs = intent_of(*ours);
  const IntentMessage bobs_meeting = intent_of(*meeting);
  std::uint8_t n = 0;
  auto fresh = [&](IntentMessage m) {
    m.id = Id16{};
    m.id[0] = 0xA0;
    m.id[15] = ++n;
    return m;
  };
  // An answer from Alice to Bob's place.
  auto answer = [&] {
    IntentMessage m = fresh(opener);
    m.thread = bobs.thread;
    m.parent = bobs.id;
    m.round = bobs.round;
    m.payload = sample_payload(IntentKind::PlaceReply);
    return m;
  };
  ContactScope only_carol{true, Id16{}, {}};
  only_carol.tags.push_back(scope_tag(only_carol.salt, kCarol));

  // Bob's thread with Alice's opener in it, for the checks that need one.
  auto first = bob->receive(kAlice, alice.account_key(), 1, opened->body, kNow);
  ASSERT_FALSE(first.dropped) << *first.dropped;

  struct Case {
    const char* name;
    Bytes body;
    std::uint64_t now;
    std::optional<std::string> dropped;
  };
  auto with = [&](IntentMessage m, auto edit) {
    edit(m);
    return signed_by_alice(m);
  };
  const std::uint64_t bobs_end = bobs.expires_at_ms;
  std::vector<Case> cases;
  cases.push_back({"from another handle", with(fresh(opener), [](IntentMessage& m) { m.from = kCarol; }), kNow,
                   "wrong sender or recipient"});
  cases.push_back({"to another handle", with(fresh(opener), [](IntentMessage& m) { m.to = kCarol; }), kNow,
                   "wrong sender or recipient"});
  cases.push_back({"a category the certificate leaves out",
                   signed_by_alice(fresh(opener), alice_cert({IntentCategory::ProposeMeeting})), kNow,
                   "intent outside certificate scope"});
  cases.push_back({"a recipient the certificate leaves out",
                   signed_by_alice(fresh(opener), alice_cert({}, only_carol)), kNow, "recipient outside certificate scope"});
  cases.push_back({"an answer in a thread Bob does not know", with(answer(), [](IntentMessage& m) { m.thread[0] ^= 1; }),
                   kNow, "unknown thread"});
  cases.push_back({"an answer once Bob's thread ran out",
                   with(answer(), [&](IntentMessage& m) {
                     m.created_at_ms = bobs_end - 1'000;
                     m.expires_at_ms = bobs_end + 1'000;
                   }),
                   bobs_end, "thread closed"});
  cases.push_back({"an answer in Alice's own thread", with(answer(), [&](IntentMessage& m) {
                     m.thread = opener.thread;
                     m.parent = opener.id;
                   }),
                   kNow, "nothing of ours to answer"});
  cases.push_back({"an answer to something Bob did not send", with(answer(), [](IntentMessage& m) { m.parent->at(0) ^= 1; }),
                   kNow, "not an answer to our latest"});
  cases.push_back({"an answer of another family",
                   with(answer(), [](IntentMessage& m) { m.payload = sample_payload(IntentKind::SettleReply); }), kNow,
                   "intent family changed"});
  cases.push_back({"an answer a round ahead", with(answer(), [](IntentMessage& m) { m.round += 1; }), kNow,
                   "round out of order"});
  cases.push_back({"a new intent in a thread that exists", with(fresh(opener), [](IntentMessage&) {}), kNow,
                   "thread already exists"});
  // A counter leaves the meeting's thread open for a second answer.
  auto counter = [&] {
    IntentMessage m = fresh(opener);
    m.thread = bobs_meeting.thread;
    m.parent = bobs_meeting.id;
    m.round = bobs_meeting.round + 1;
    m.payload = sample_payload(IntentKind::MeetingCounter);
    return m;
  };
  cases.push_back({"the first answer", signed_by_alice(counter()), kNow, std::nullopt});
  cases.push_back({"a second answer to the same intent", signed_by_alice(counter()), kNow, "already answered"});
  for (const auto& c : cases) {
    auto got = bob->receive(kAlice, alice.account_key(), 1, c.body, c.now);
    EXPECT_EQ(got.dropped, c.dropped) << c.name;
    if (c.dropped) EXPECT_TRUE(got.outbound.empty() && got.needs_you.empty()) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::msg::agent_intents
