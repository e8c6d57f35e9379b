#include "msg/agent_intents/message.h"

#include <array>

#include "msg/agent_intents/text.h"

namespace ostrel::msg::agent_intents {

namespace {

constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kMaxNoteBytes = 1'120;

using C = IntentCategory;
using P = ParentRule;

constexpr std::array<KindInfo, 22> kKinds = {{
    {"propose_meeting", C::ProposeMeeting, P::Never, kHours48Ms, false, false},
    {"meeting_accept", C::ProposeMeeting, P::Always, kHours48Ms, false, true},
    {"meeting_counter", C::ProposeMeeting, P::Always, kHours48Ms, false, false},
    {"meeting_decline", C::ProposeMeeting, P::Always, kHours48Ms, false, true},
    {"share_availability", C::ShareAvailability, P::Never, kHours48Ms, false, false},
    {"availability", C::ShareAvailability, P::Always, kHours48Ms, true, true},
    {"rsvp", C::Rsvp, P::Never, kHours48Ms, false, false},
    {"rsvp_ack", C::Rsvp, P::Always, kHours48Ms, true, true},
    {"split_expense", C::SplitExpense, P::Either, kDays7Ms, false, false},
    {"expense_accept", C::SplitExpense, P::Always, kDays7Ms, false, true},
    {"expense_dispute", C::SplitExpense, P::Always, kDays7Ms, false, false},
    {"expense_decline", C::SplitExpense, P::Always, kDays7Ms, false, true},
    {"settle_up", C::SettleUp, P::Never, kDays7Ms, false, false},
    {"settle_reply", C::SettleUp, P::Always, kDays7Ms, false, true},
    {"share_place", C::SharePlace, P::Never, kHours48Ms, false, false},
    {"place_reply", C::SharePlace, P::Always, kHours48Ms, false, true},
    {"introduce_contact", C::IntroduceContact, P::Never, kDays7Ms, false, false},
    {"intro_reply", C::IntroduceContact, P::Always, kDays7Ms, false, true},
    {"intro_complete", C::IntroduceContact, P::Always, kDays7Ms, false, true},
    {"intro_closed", C::IntroduceContact, P::Always, kDays7Ms, false, true},
    {"needs_human", std::nullopt, P::Either, kHours48Ms, true, true},
    {"cancel", std::nullopt, P::Always, kHours48Ms, true, true},
}};

}  // namespace

const KindInfo& kind_info(IntentKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

bool is_final(const Payload& payload) {
  if (auto reply = payload.as<IntroReply>()) return !reply->card.has_value();
  return kind_info(payload.kind()).final;
}

Decoded<Approval> Approval::get(Reader& reader) {
  auto tag = reader.u8();
  if (!tag) return std::unexpected(tag.error());
  if (*tag == 1) return Approval::owner();
  if (*tag != 2) return std::unexpected(DecodeError::tag(*tag));
  auto rule = reader.u32();
  if (!rule) return std::unexpected(rule.error());
  return Approval::auto_rule(*rule);
}

void Approval::put(Writer& writer) const {
  if (!automatic) {
    writer.u8(1);
    return;
  }
  writer.u8(2);
  writer.u32(rule);
}

Check IntentMessage::validate() const {
  if (auto failed = payload.validate()) return failed;
  if (round < 1 || round > kMaxRound) return "round";
  if (from == to) return "from = to";
  const KindInfo& row = info();
  if (expires_at_ms <= created_at_ms || expires_at_ms - created_at_ms > row.max_lifetime_ms) return "lifetime";
  if (parent && row.parent == ParentRule::Never) return "opener with parent";
  if (!parent) {
    if (row.parent == ParentRule::Always) return "reply without parent";
    if (round != 1) return "opener round";
  }
  if (approval.automatic && (!row.auto_allowed || note)) return "automatic approval not allowed for this payload";
  return std::nullopt;
}

Decoded<IntentMessage> IntentMessage::get(Reader& reader) {
  auto version = reader.u8();
  if (!version) return std::unexpected(version.error());
  if (*version != kVersion) return std::unexpected(DecodeError::version(*version));
  auto id = reader.array<16>();
  if (!id) return std::unexpected(id.error());
  auto thread = reader.array<16>();
  if (!thread) return std::unexpected(thread.error());
  auto parent = reader.opt<Id16>([](Reader& r) { return r.array<16>(); });
  if (!parent) return std::unexpected(parent.error());
  auto round = reader.u8();
  if (!round) return std::unexpected(round.error());
  auto from = Handle::get(reader);
  if (!from) return std::unexpected(from.error());
  auto to = Handle::get(reader);
  if (!to) return std::unexpected(to.error());
  auto created = reader.u64();
  if (!created) return std::unexpected(created.error());
  auto expires = reader.u64();
  if (!expires) return std::unexpected(expires.error());
  auto approval = Approval::get(reader);
  if (!approval) return std::unexpected(approval.error());
  auto payload = Payload::get(reader);
  if (!payload) return std::unexpected(payload.error());
  auto note = reader.opt<std::string>([](Reader& r) -> Decoded<std::string> {
    auto text = r.str(kMaxNoteBytes, "note");
    if (!text) return std::unexpected(text.error());
    if (!safe_text(*text, kMaxNoteChars, false)) return std::unexpected(DecodeError::invalid("note"));
    return std::string(*text);
  });
  if (!note) return std::unexpected(note.error());
  IntentMessage out{*id,       *thread,  *parent,           *round, std::move(*from), std::move(*to),
                    *created,  *expires, *approval,         std::move(*payload), std::move(*note)};
  if (auto failed = out.validate()) return std::unexpected(DecodeError::invalid(*failed));
  return out;
}

void IntentMessage::put(Writer& writer) const {
  writer.u8(kVersion);
  writer.raw(id);
  writer.raw(thread);
  writer.flag(parent.has_value());
  if (parent) writer.raw(*parent);
  writer.u8(round);
  from.put(writer);
  to.put(writer);
  writer.u64(created_at_ms);
  writer.u64(expires_at_ms);
  approval.put(writer);
  payload.put(writer);
  writer.flag(note.has_value());
  if (note) writer.str(*note);
}

SignedIntent SignedIntent::sign(AgentCertificate cert, const SigningKey& agent_key, IntentMessage intent) {
  Bytes bytes = msg::to_bytes(intent);
  Sig64 signature = sig::sign(agent_key, kIntentLabel, bytes);
  return SignedIntent{std::move(cert), std::move(intent), signature};
}

bool SignedIntent::signature_ok() const {
  return sig::verify(cert.agent_key, kIntentLabel, msg::to_bytes(intent), signature);
}

Decoded<SignedIntent> SignedIntent::get(Reader& reader) {
  auto cert = AgentCertificate::get(reader);
  if (!cert) return std::unexpected(cert.error());
  auto intent = IntentMessage::get(reader);
  if (!intent) return std::unexpected(intent.error());
  auto signature = reader.array<64>();
  if (!signature) return std::unexpected(signature.error());
  return SignedIntent{std::move(*cert), std::move(*intent), *signature};
}

void SignedIntent::put(Writer& writer) const {
  cert.put(writer);
  intent.put(writer);
  writer.raw(signature);
}

Decoded<AgentBody> AgentBody::get(Reader& reader) {
  auto tag = reader.u8();
  if (!tag) return std::unexpected(tag.error());
  if (*tag == 1) {
    auto signed_intent = SignedIntent::get(reader);
    if (!signed_intent) return std::unexpected(signed_intent.error());
    return AgentBody{std::move(*signed_intent)};
  }
  if (*tag == 2) {
    auto revocation = AgentRevocation::get(reader);
    if (!revocation) return std::unexpected(revocation.error());
    return AgentBody{std::move(*revocation)};
  }
  return std::unexpected(DecodeError::tag(*tag));
}

void AgentBody::put(Writer& writer) const {
  if (auto signed_intent = std::get_if<SignedIntent>(&value)) {
    writer.u8(1);
    signed_intent->put(writer);
  } else {
    writer.u8(2);
    std::get<AgentRevocation>(value).put(writer);
  }
}

}  // namespace ostrel::msg::agent_intents
