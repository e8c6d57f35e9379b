// The intent wire format: every kind's bytes written out by hand, the
// validation rules in their first-failure order, decoding errors, the
// signatures over intents and the certificate rules.
#include <gtest/gtest.h>

#include "msg/agent_intents/message.h"
#include "msg/agent_intents/tests/fixtures.h"

namespace ostrel::msg::agent_intents {
namespace {

using namespace testing;

std::string hex(ByteView b) { return to_hex(b); }

constexpr std::string_view kA = "00076140782e6f7267";  // "a@x.org"
constexpr std::string_view kB = "00076240782e6f7267";  // "b@x.org"
constexpr std::string_view kRef = "11111111111111111111111111111111";
constexpr std::string_view kIntro = "22222222222222222222222222222222";
constexpr std::string_view kUtc = "0003555443";
constexpr std::string_view kWindowHour = "0000000000000000000000000036ee80";

struct KindCase {
  IntentKind kind;
  std::string name;
  std::string bytes;
};

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += p;
  return out;
}

const std::vector<KindCase>& kind_cases() {
  static const std::vector<KindCase> cases = {
      {IntentKind::ProposeMeeting, "propose_meeting",
       cat({"01", "02", "001e", "0000000000000000", "00000000006ddd00", "0001", "00000000000dbba0", "00", kUtc})},
      {IntentKind::MeetingAccept, "meeting_accept", "020100000000000dbba0"},
      {IntentKind::MeetingCounter, "meeting_counter", "0202000200000000000dbba000000000001b7740"},
      {IntentKind::MeetingDecline, "meeting_decline", "0203"},
      {IntentKind::ShareAvailability, "share_availability", cat({"03", kWindowHour, "003c", kUtc})},
      {IntentKind::Availability, "availability", cat({"04", kWindowHour, "003c", "0001", kWindowHour})},
      {IntentKind::Rsvp, "rsvp", cat({"05", kRef, "01", "02"})},
      {IntentKind::RsvpAck, "rsvp_ack", cat({"06", kRef})},
      {IntentKind::SplitExpense, "split_expense",
       cat({"07", "455552", "00000000000003e8", kA, "00004e20", "0002", kA, "0000000000000258", kB,
            "0000000000000190", "0000"})},
      {IntentKind::ExpenseAccept, "expense_accept", "0801"},
      {IntentKind::ExpenseDispute, "expense_dispute", "08020002"},
      {IntentKind::ExpenseDecline, "expense_decline", "0803"},
      {IntentKind::SettleUp, "settle_up", "0955534400000000000001f401"},
      {IntentKind::SettleReply, "settle_reply", "0a01"},
      {IntentKind::SharePlace, "share_place", "0b0002703100044361666502" "00"},
      {IntentKind::PlaceReply, "place_reply", "0c00"},
      {IntentKind::IntroduceContact, "introduce_contact", cat({"0d", kIntro, "03"})},
      {IntentKind::IntroReply, "intro_reply", cat({"0e", kIntro, "01", kB, "01", "0003426f62", "00", "00"})},
      {IntentKind::IntroComplete, "intro_complete", cat({"0f", kIntro, kB, "01", "0003426f62", "00", "00"})},
      {IntentKind::IntroClosed, "intro_closed", cat({"10", kIntro})},
      {IntentKind::NeedsHuman, "needs_human", "1104"},
      {IntentKind::Cancel, "cancel", "12"},
  };
  return cases;
}

TEST(AgentWire, EveryKindHasTheBytesWrittenByHand) {
  ASSERT_EQ(kind_cases().size(), 22u);
  for (const auto& c : kind_cases()) {
    SCOPED_TRACE(c.name);
    Payload expected = sample_payload(c.kind);
    EXPECT_EQ(hex(to_bytes(expected)), c.bytes);
    auto decoded = from_bytes<Payload>(unhex(c.bytes));
    ASSERT_TRUE(decoded) << to_string(decoded.error());
    EXPECT_EQ(*decoded, expected);
    EXPECT_EQ(decoded->kind(), c.kind);
    EXPECT_EQ(kind_info(c.kind).name, c.name);
  }
}

TEST(AgentWire, AMessageWithParentAndNoteHasItsBytesWrittenByHand) {
  IntentMessage m = message_with(sample_payload(IntentKind::Cancel), 0x10);
  m.note = "ok";
  m.approval = Approval::owner();
  const std::string bytes = cat({"01", "01010101010101010101010101010101",
                                 "02020202020202020202020202020202", "01", "03030303030303030303030303030303", "01",
                                 kA, kB, "0000000000000010", "000000000036ee90", "01", "12", "01", "00026f6b"});
  EXPECT_EQ(hex(to_bytes(m)), bytes);
  auto back = from_bytes<IntentMessage>(unhex(bytes));
  ASSERT_TRUE(back) << to_string(back.error());
  EXPECT_EQ(*back, m);

  IntentMessage bare = message_with(sample_payload(IntentKind::ProposeMeeting));
  auto again = from_bytes<IntentMessage>(to_bytes(bare));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, bare);
}

struct RuleCase {
  std::string name;
  IntentKind kind;
  std::function<void(IntentMessage&)> change;
  std::optional<std::string> label;  // none: valid
};

TEST(AgentWire, ValidationNamesTheFirstFailedRule) {
  auto no_parent = [](IntentMessage& m) { m.parent.reset(); };
  const std::vector<RuleCase> cases = {
      {"payload before round", IntentKind::ProposeMeeting,
       [](IntentMessage& m) {
         m.round = 0;
         std::get<MeetingProposal>(m.payload.value).duration = 10;
       },
       "duration"},
      {"round 0", IntentKind::ProposeMeeting, [](IntentMessage& m) { m.round = 0; }, "round"},
      {"round 5 before from = to", IntentKind::MeetingAccept,
       [](IntentMessage& m) {
         m.round = 5;
         m.to = m.from;
       },
       "round"},
      {"rounds 1 to 4 pass", IntentKind::MeetingAccept, [](IntentMessage& m) { m.round = 4; }, std::nullopt},
      {"from = to", IntentKind::Cancel, [](IntentMessage& m) { m.to = m.from; }, "from = to"},
      {"no lifetime", IntentKind::Cancel, [](IntentMessage& m) { m.expires_at_ms = m.created_at_ms; }, "lifetime"},
      {"48 hours", IntentKind::ProposeMeeting,
       [](IntentMessage& m) { m.expires_at_ms = m.created_at_ms + kHours48Ms; }, std::nullopt},
      {"48 hours and 1 ms", IntentKind::ProposeMeeting,
       [](IntentMessage& m) { m.expires_at_ms = m.created_at_ms + kHours48Ms + 1; }, "lifetime"},
      {"a split lives 7 days", IntentKind::SplitExpense,
       [](IntentMessage& m) { m.expires_at_ms = m.created_at_ms + kDays7Ms; }, std::nullopt},
      {"opener with parent", IntentKind::ProposeMeeting, [](IntentMessage& m) { m.parent = id16(9); },
       "opener with parent"},
      {"reply without parent", IntentKind::MeetingAccept, no_parent, "reply without parent"},
      {"split opener round 2", IntentKind::SplitExpense, [](IntentMessage& m) { m.round = 2; }, "opener round"},
      {"needs_human opener round 2", IntentKind::NeedsHuman, [](IntentMessage& m) { m.round = 2; },
       "opener round"},
      {"split revision round 2", IntentKind::SplitExpense,
       [](IntentMessage& m) {
         m.round = 2;
         m.parent = id16(9);
       },
       std::nullopt},
      {"automatic availability", IntentKind::Availability,
       [](IntentMessage& m) { m.approval = Approval::auto_rule(1); }, std::nullopt},
      {"automatic rsvp_ack with a note", IntentKind::RsvpAck,
       [](IntentMessage& m) {
         m.approval = Approval::auto_rule(1);
         m.note = "hi";
       },
       "automatic approval not allowed for this payload"},
      {"automatic meeting_accept", IntentKind::MeetingAccept,
       [](IntentMessage& m) { m.approval = Approval::auto_rule(1); },
       "automatic approval not allowed for this payload"},
      {"automatic cancel", IntentKind::Cancel, [](IntentMessage& m) { m.approval = Approval::auto_rule(0); },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IntentMessage m = message_with(sample_payload(c.kind));
    c.change(m);
    auto failed = m.validate();
    EXPECT_EQ(failed ? std::optional<std::string>(*failed) : std::nullopt, c.label);
    auto decoded = from_bytes<IntentMessage>(to_bytes(m));
    if (c.label) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error(), DecodeError::invalid(*c.label));
    } else {
      EXPECT_TRUE(decoded);
    }
  }
}

TEST(AgentWire, DecodingStopsAtTheFirstBadField) {
  const Bytes good = to_bytes(message_with(sample_payload(IntentKind::Cancel)));
  auto with = [&](std::size_t at, std::uint8_t byte) {
    Bytes b = good;
    b[at] = byte;
    return from_bytes<IntentMessage>(b);
  };
  EXPECT_EQ(with(0, 2).error(), DecodeError::version(2));
  EXPECT_EQ(with(33, 7).error(), DecodeError::invalid("flag"));
  // version, id, thread, parent flag + 16, round, two handles, two times: the approval tag.
  const std::size_t approval_at = 1 + 16 + 16 + 17 + 1 + 9 + 9 + 16;
  EXPECT_EQ(with(approval_at, 3).error(), DecodeError::tag(3));
  EXPECT_EQ(with(approval_at + 1, 19).error(), DecodeError::tag(19));

  auto noted = [&](std::string_view note) {
    IntentMessage m = message_with(sample_payload(IntentKind::Cancel));
    m.note = std::string(note);
    return from_bytes<IntentMessage>(to_bytes(m));
  };
  EXPECT_TRUE(noted(std::string(280, 'n')));
  for (std::string bad : {std::string(281, 'n'), std::string(" hi"), std::string("see www.x"),
                          std::string("hi\u200B"), std::string()}) {
    EXPECT_EQ(noted(bad).error(), DecodeError::invalid("note")) << bad;
  }
  EXPECT_EQ(noted(std::string(1121, 'n')).error(), DecodeError::too_long("note"));
}

TEST(AgentWire, ABodyIsExactlyOneSignedIntentOrRevocation) {
  SignedIntent s = SignedIntent::sign(cert_for(kAlice, 1, 2), key(2), message_with(sample_payload(IntentKind::Cancel)));
  Bytes body = AgentBody{s}.to_bytes();
  ASSERT_EQ(body[0], 1);
  auto back = AgentBody::from_bytes(body);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<SignedIntent>(back->value), s);

  Bytes longer = body;
  longer.push_back(0);
  EXPECT_EQ(AgentBody::from_bytes(longer).error(), DecodeError::trailing());
  Bytes wrong = body;
  wrong[0] = 3;
  EXPECT_EQ(AgentBody::from_bytes(wrong).error(), DecodeError::tag(3));

  AgentRevocation r = AgentRevocation::issue(key(1), kAlice, 5, 77);
  Bytes rbody = AgentBody{r}.to_bytes();
  EXPECT_EQ(hex(ByteView(rbody).first(1 + 1 + 9)), cat({"02", "01", kA}));
  EXPECT_EQ(std::get<AgentRevocation>(AgentBody::from_bytes(rbody)->value), r);
  for (std::size_t n = 0; n < body.size(); n += 7) EXPECT_FALSE(AgentBody::from_bytes(ByteView(body).first(n)));
}

TEST(AgentWire, TheAgentSignatureCoversEveryByteOfTheIntentAndNoneOfTheCertificate) {
  SignedIntent s = SignedIntent::sign(cert_for(kAlice, 1, 2), key(2),
                                      message_with(sample_payload(IntentKind::ProposeMeeting)));
  ASSERT_TRUE(s.signature_ok());
  const Bytes body = AgentBody{s}.to_bytes();
  const std::size_t cert_end = 1 + to_bytes(s.cert).size();
  const std::size_t intent_end = cert_end + to_bytes(s.intent).size();
  int decoded = 0;
  for (std::size_t i = cert_end; i < intent_end; ++i) {
    Bytes b = body;
    b[i] ^= 0x01;
    auto changed = AgentBody::from_bytes(b);
    if (!changed) continue;
    ++decoded;
    EXPECT_FALSE(std::get<SignedIntent>(changed->value).signature_ok()) << "byte " << i;
  }
  EXPECT_GT(decoded, 20);
  // The serial lies outside the agent key: the intent's signature still holds.
  Bytes b = body;
  b[1 + 1 + 9 + 64 + 7] ^= 0x01;
  auto changed = AgentBody::from_bytes(b);
  ASSERT_TRUE(changed);
  const auto& other = std::get<SignedIntent>(changed->value);
  EXPECT_TRUE(other.signature_ok());
  EXPECT_EQ(other.cert.verify(kAlice, key(1).public_key(), kT0, 0).error(), CertError::BadSignature);
}

// --- certificates ---------------------------------------------------------------

TEST(AgentCert, IssueBoundsLifetimeAndStructure) {
  auto issue = [](std::uint64_t lifetime, std::vector<IntentCategory> cats, std::uint8_t agent_seed = 2) {
    return AgentCertificate::issue(key(1), kAlice, key(agent_seed).public_key(), 1, kT0, lifetime, cats,
                                   ContactScope::any());
  };
  const std::vector<IntentCategory> one = {IntentCategory::Rsvp};
  auto ok = issue(kMaxCertLifetimeMs, one);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->allowed_intents, 4);
  EXPECT_EQ(ok->expires_at_ms, kT0 + kMaxCertLifetimeMs);
  EXPECT_EQ(issue(kMaxCertLifetimeMs + 1, one).error(), CertError::LifetimeTooLong);
  EXPECT_EQ(issue(0, one).error(), CertError::LifetimeTooLong);
  EXPECT_EQ(issue(kHour, {}).error(), CertError::Structure);
  EXPECT_EQ(issue(kHour, one, 1).error(), CertError::Structure);
  EXPECT_EQ(ok->label(), "a's Ostrel agent");
}

TEST(AgentCert, VerifyChecksInOrderAndAtTheTimeBounds) {
  const AgentCertificate c = cert_for(kAlice, 1, 2, kT0, 7);
  const Key32 pinned = key(1).public_key();
  auto at = [&](std::uint64_t now, std::uint64_t floor = 0) { return c.verify(kAlice, pinned, now, floor); };
  EXPECT_TRUE(at(kT0 - kClockSkewMs));
  EXPECT_EQ(at(kT0 - kClockSkewMs - 1).error(), CertError::NotYetValid);
  EXPECT_TRUE(at(c.expires_at_ms - 1));
  EXPECT_EQ(at(c.expires_at_ms).error(), CertError::Expired);
  EXPECT_TRUE(at(kT0, 7));
  EXPECT_EQ(at(kT0, 8).error(), CertError::Revoked);

  EXPECT_EQ(c.verify(kBob, pinned, kT0, 0).error(), CertError::WrongOwner);
  EXPECT_EQ(c.verify(kAlice, std::nullopt, kT0, 0).error(), CertError::UnknownAccountKey);
  EXPECT_EQ(c.verify(kAlice, key(9).public_key(), kT0, 0).error(), CertError::AccountKeyMismatch);
  AgentCertificate zero = c;
  zero.allowed_intents = 0;
  EXPECT_EQ(zero.verify(kAlice, pinned, kT0, 0).error(), CertError::Structure);
  AgentCertificate forged = c;
  forged.serial = 8;
  EXPECT_EQ(forged.verify(kAlice, pinned, kT0, 0).error(), CertError::BadSignature);
  // Too long a life, signed as it is: the signature holds, the lifetime does not.
  AgentCertificate longer = c;
  longer.expires_at_ms = longer.issued_at_ms + kMaxCertLifetimeMs + 1;
  longer.signature = sig::sign(key(1), kCertLabel, longer.signed_bytes());
  EXPECT_EQ(longer.verify(kAlice, pinned, kT0, 0).error(), CertError::LifetimeTooLong);
}

TEST(AgentCert, DecodingRefusesBadCategoriesAndUnorderedScopes) {
  AgentCertificate c = cert_for(kAlice, 1, 2);
  for (std::uint16_t allowed : {0, 128}) {
    AgentCertificate bad = c;
    bad.allowed_intents = allowed;
    EXPECT_EQ(from_bytes<AgentCertificate>(to_bytes(bad)).error(), DecodeError::invalid("allowed intents"));
  }
  auto with_tags = [&](std::vector<Id16> tags) {
    AgentCertificate scoped = c;
    scoped.scope = ContactScope{true, id16(5), std::move(tags)};
    return from_bytes<AgentCertificate>(to_bytes(scoped));
  };
  EXPECT_EQ(with_tags({}).error(), DecodeError::invalid("scope order"));
  EXPECT_EQ(with_tags({id16(1), id16(1)}).error(), DecodeError::invalid("scope order"));
  EXPECT_EQ(with_tags({id16(2), id16(1)}).error(), DecodeError::invalid("scope order"));
  std::vector<Id16> many;
  for (int i = 0; i < 257; ++i) {
    Id16 t{};
    t[14] = static_cast<std::uint8_t>(i >> 8);
    t[15] = static_cast<std::uint8_t>(i);
    many.push_back(t);
  }
  EXPECT_EQ(with_tags(many).error(), DecodeError::too_long("scope contacts"));
  many.pop_back();
  EXPECT_TRUE(with_tags(many));
}

TEST(AgentCert, AListedScopeAdmitsExactlyItsContacts) {
  const Id16 salt = id16(0x5a);
  std::vector<Id16> tags = {scope_tag(salt, kBob), scope_tag(salt, handle("c@x.org"))};
  std::sort(tags.begin(), tags.end());
  AgentCertificate c = cert_for(kAlice, 1, 2, kT0, 1, ContactScope{true, salt, tags});
  EXPECT_TRUE(c.allows_contact(kBob));
  EXPECT_TRUE(c.allows_contact(handle("c@x.org")));
  EXPECT_FALSE(c.allows_contact(handle("d@x.org")));
  EXPECT_TRUE(cert_for(kAlice, 1, 2).allows_contact(handle("d@x.org")));
  EXPECT_NE(scope_tag(id16(1), kBob), scope_tag(id16(2), kBob));
}

TEST(AgentCert, RevocationsAreCheckedAgainstThePinnedKey) {
  AgentRevocation r = AgentRevocation::issue(key(1), kAlice, 3, 0);
  EXPECT_TRUE(r.verify(kAlice, key(1).public_key()));
  EXPECT_EQ(r.verify(kBob, key(1).public_key()).error(), CertError::WrongOwner);
  EXPECT_EQ(r.verify(kAlice, std::nullopt).error(), CertError::UnknownAccountKey);
  EXPECT_EQ(r.verify(kAlice, key(3).public_key()).error(), CertError::AccountKeyMismatch);
  r.min_serial = 4;
  EXPECT_EQ(r.verify(kAlice, key(1).public_key()).error(), CertError::BadSignature);
  Bytes b = to_bytes(r);
  b[0] = 2;
  EXPECT_EQ(from_bytes<AgentRevocation>(b).error(), DecodeError::version(2));
}

}  // namespace
}  // namespace ostrel::msg::agent_intents
