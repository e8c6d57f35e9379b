// The sending half of the agent host: building and signing every intent it
// sends, opening exchanges, pausing a pair that floods the agent, and the
// introducer's side of an introduction.
#include "msg/agent_intents/host.h"

#include "msg/agent_intents/text.h"

namespace ostrel::msg::agent_intents {

namespace {

constexpr std::uint8_t kPausedReason = 3;  // needs-human code of a rate-limit pause

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

std::expected<Outbound, HostError> AgentHost::build(const Handle& peer, const Id16& thread_id,
                                                    const IntentMessage* parent, std::uint8_t round,
                                                    Approval approval, Payload payload,
                                                    std::optional<std::string> note, std::uint64_t now) {
  using K = HostError::Kind;
  const IntentKind kind = payload.kind();
  const KindInfo& row = kind_info(kind);
  if (paused_.contains(peer.text()) && kind != IntentKind::NeedsHuman) return std::unexpected(HostError::of(K::PeerPaused));
  if (row.category && !certificate_.allows(*row.category)) return std::unexpected(HostError::of(K::NotCertified));
  if (!certificate_.allows_contact(peer)) return std::unexpected(HostError::of(K::NotCertified));

  IntentMessage m{random_id(),
                  thread_id,
                  parent ? std::optional<Id16>(parent->id) : std::nullopt,
                  round,
                  handle_,
                  peer,
                  now,
                  saturating_add(now, row.max_lifetime_ms),
                  approval,
                  std::move(payload),
                  std::move(note)};
  if (auto failed = m.validate()) return std::unexpected(HostError{K::InvalidIntent, *failed});
  if (approval.automatic) {
    bool allowed = false;
    if (kind == IntentKind::Availability) {
      allowed = policy_.get(peer, IntentCategory::ShareAvailability) == PolicySetting::Auto;
    } else if (kind == IntentKind::RsvpAck) {
      allowed = policy_.get(peer, IntentCategory::Rsvp) == PolicySetting::Auto;
    } else {
      allowed = kind == IntentKind::NeedsHuman || kind == IntentKind::Cancel;
    }
    if (!allowed || m.note) return std::unexpected(HostError::of(K::AutoNotAllowed));
  }
  auto& outbound = outbound_times_[peer.text()];
  if (count_recent(outbound, now) >= limits_.per_day) return std::unexpected(HostError::of(K::RateLimited));

  Bytes body = AgentBody{SignedIntent::sign(certificate_, signing_key_, m)}.to_bytes();
  if (body.size() > kMaxBodyBytes) return std::unexpected(HostError::of(K::TooLarge));
  outbound.push_back(now);

  const bool final = is_final(m.payload);
  auto found = threads_.find({peer.text(), thread_id});
  if (found != threads_.end()) {
    Thread& t = found->second;
    t.ours = m;
    t.expires_at_ms = std::max(t.expires_at_ms, m.expires_at_ms);
    if (parent) t.replied.insert(parent->id);
    if (final) t.closed = true;
  } else {
    threads_.emplace(ThreadKey{peer.text(), thread_id},
                     Thread{m, std::nullopt, m, {}, {}, m.expires_at_ms, true, false, row.category});
  }
  std::vector<std::string> disclosed;
  for (auto field : m.payload.disclosed_fields()) disclosed.emplace_back(field);
  if (approval.automatic) {
    audit(AuditDirection::Out, peer, &m, {}, "auto_reply", std::move(disclosed), "auto_rule:" + std::to_string(approval.rule), now);
  } else {
    audit(AuditDirection::Out, peer, &m, {}, "owner_approved", std::move(disclosed), "owner", now);
  }
  return Outbound{peer, std::move(body), std::move(m), kAgentSchema};
}

std::expected<Outbound, HostError> AgentHost::open(const Handle& peer, Payload payload,
                                                   std::optional<std::string> note, std::uint64_t now) {
  using K = HostError::Kind;
  const KindInfo& row = kind_info(payload.kind());
  if (!row.category) return std::unexpected(HostError{K::InvalidIntent, "not an opener"});
  if (auto failed = payload.validate()) return std::unexpected(HostError{K::InvalidIntent, *failed});
  if (policy_.get(peer, *row.category) == PolicySetting::Off) return std::unexpected(HostError::of(K::ContactOff));
  if (open_threads(peer, *row.category, true, now) >= limits_.open_per_category) {
    return std::unexpected(HostError::of(K::RateLimited));
  }
  if (note && !safe_text(*note, kMaxNoteChars, false)) return std::unexpected(HostError::of(K::UnsafeText));
  return build(peer, random_id(), nullptr, 1, Approval::owner(), std::move(payload), std::move(note), now);
}

Received AgentHost::pause_pair(const Handle& peer, const IntentMessage& message, ByteView raw,
                               const std::optional<std::string>& label, std::uint64_t now) {
  Received out = drop_in(peer, &message, raw, "rate limit: pair paused", now);
  if (!paused_.insert(peer.text()).second) return out;
  notify(peer, label, Notice::of(Notice::Kind::PairPaused), message.thread, now);
  auto built = build(peer, random_id(), nullptr, 1, Approval::auto_rule(0), NeedsHuman{kPausedReason}, std::nullopt, now);
  if (built) out.outbound.push_back(std::move(*built));
  return out;
}

std::vector<Outbound> AgentHost::intro_step(const Handle& peer, const IntentMessage& message, const Id16& intro,
                                            const std::optional<ContactCard>& card, std::uint64_t now) {
  std::vector<Outbound> list;
  auto found = introductions_.find(intro);
  if (found == introductions_.end() || found->second.closed) return list;
  Introduction& in = found->second;
  auto closed_notice = [&](Notice::Kind kind) {
    Notice n = Notice::of(kind);
    n.intro = intro;
    notify(peer, std::nullopt, n, message.thread, now);
  };

  if (peer == in.first && message.thread == in.first_thread) {
    if (!card) {
      in.closed = true;
      closed_notice(Notice::Kind::IntroClosed);
      return list;
    }
    in.first_card = card;
    auto asked = open(in.second, IntroduceContact{intro, in.reason}, std::nullopt, now);
    if (!asked) {
      close_intro(intro, in, now, list);
      return list;
    }
    in.second_thread = asked->message.thread;
    list.push_back(std::move(*asked));
    closed_notice(Notice::Kind::IntroForwarded);
    return list;
  }
  if (in.second_thread && peer == in.second && message.thread == *in.second_thread) {
    if (!card) {
      close_intro(intro, in, now, list);
      closed_notice(Notice::Kind::IntroClosed);
      return list;
    }
    if (!in.first_card) return list;
    if (auto sent = build(in.second, message.thread, &message, message.round, Approval::owner(),
                          IntroComplete{intro, *in.first_card}, std::nullopt, now)) {
      list.push_back(std::move(*sent));
    }
    auto first = threads_.find({in.first.text(), in.first_thread});
    if (first != threads_.end() && first->second.theirs) {
      const IntentMessage theirs = *first->second.theirs;
      if (auto sent = build(in.first, in.first_thread, &theirs, theirs.round, Approval::owner(),
                            IntroComplete{intro, *card}, std::nullopt, now)) {
        list.push_back(std::move(*sent));
      }
    }
    in.closed = true;
    closed_notice(Notice::Kind::IntroDone);
  }
  return list;
}

void AgentHost::close_intro(const Id16& id, Introduction& introduction, std::uint64_t now,
                            std::vector<Outbound>& list) {
  introduction.closed = true;
  auto first = threads_.find({introduction.first.text(), introduction.first_thread});
  if (first == threads_.end() || !first->second.theirs) return;
  const IntentMessage theirs = *first->second.theirs;
  if (auto sent = build(introduction.first, introduction.first_thread, &theirs, theirs.round, Approval::owner(),
                        IntroClosed{id}, std::nullopt, now)) {
    list.push_back(std::move(*sent));
  }
}

}  // namespace ostrel::msg::agent_intents
