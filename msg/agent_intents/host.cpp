#include "msg/agent_intents/host.h"

#include <cstring>

#include "msg/agent_intents/render.h"
#include "msg/agent_intents/text.h"

namespace ostrel::msg::agent_intents {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

std::string_view purpose_text(IntentCategory category) {
  switch (category) {
    case IntentCategory::ProposeMeeting: return "plan a meeting";
    case IntentCategory::ShareAvailability: return "see when you're free";
    case IntentCategory::Rsvp: return "answer your invite";
    case IntentCategory::SplitExpense: return "split a bill";
    case IntentCategory::SettleUp: return "settle up";
    case IntentCategory::SharePlace: return "share a place";
    case IntentCategory::IntroduceContact: break;
  }
  return "introduce you to someone";
}

// The round a reply must carry: one more than ours for the two kinds that
// start a new round, the same as ours for every other answer.
std::uint8_t round_step(IntentKind kind) {
  return kind == IntentKind::SplitExpense || kind == IntentKind::MeetingCounter ? 1 : 0;
}

}  // namespace

std::string_view cert_drop_reason(CertError error) {
  switch (error) {
    case CertError::WrongOwner: return "certificate of another account";
    case CertError::UnknownAccountKey: return "unknown account key";
    case CertError::AccountKeyMismatch: return "certificate not from the pinned account key";
    case CertError::BadSignature: return "forged certificate";
    case CertError::NotYetValid: return "certificate not yet valid";
    case CertError::Expired: return "certificate expired";
    case CertError::LifetimeTooLong: return "certificate lifetime too long";
    case CertError::Revoked: return "certificate revoked";
    case CertError::Structure: break;
  }
  return "certificate structure";
}

std::size_t AgentHost::IdHash::operator()(const Id16& id) const noexcept {
  std::size_t h;
  std::memcpy(&h, id.data(), sizeof h);
  return h;
}

AgentHost::AgentHost(AgentCertificate certificate, SigningKey signing_key, PolicyTable policy,
                     std::unique_ptr<CalendarProvider> calendar, std::unique_ptr<ContactsProvider> contacts,
                     std::unique_ptr<AuditSink> sink, AgentLimits limits, RandomSource& random)
    : AgentHost(std::move(certificate), std::move(signing_key), std::move(policy), std::move(calendar),
                std::move(contacts), std::move(sink), limits, random, {}) {}

AgentHost::AgentHost(AgentCertificate certificate, SigningKey signing_key, PolicyTable policy,
                     std::unique_ptr<CalendarProvider> calendar, std::unique_ptr<ContactsProvider> contacts,
                     std::unique_ptr<AuditSink> sink, AgentLimits limits, RandomSource& random,
                     std::map<Id16, Introduction> introductions)
    : handle_(certificate.handle),
      certificate_(std::move(certificate)),
      signing_key_(std::move(signing_key)),
      policy_(std::move(policy)),
      calendar_(std::move(calendar)),
      contacts_(std::move(contacts)),
      sink_(std::move(sink)),
      limits_(limits),
      random_(&random),
      introductions_(std::move(introductions)) {}

Received AgentHost::receive(const Handle& peer, const std::optional<Key32>& pinned, std::uint8_t schema,
                            ByteView payload, std::uint64_t now) {
  if (schema != kAgentSchema) return drop_in(peer, nullptr, payload, "unsupported schema", now);
  if (payload.size() > kMaxBodyBytes) return drop_in(peer, nullptr, payload, "oversized", now);
  auto body = AgentBody::from_bytes(payload);
  if (!body) return drop_in(peer, nullptr, payload, "malformed", now);

  if (auto revocation = std::get_if<AgentRevocation>(&body->value)) {
    if (!revocation->verify(peer, pinned)) return drop_in(peer, nullptr, payload, "forged revocation", now);
    std::uint64_t& floor = revocation_floors_[peer.text()];
    floor = std::max(floor, revocation->min_serial);
    audit(AuditDirection::In, peer, nullptr, payload, "revocation", {}, "-", now);
    Notice applied = Notice::of(Notice::Kind::RevocationApplied);
    applied.floor = floor;
    notify(peer, std::nullopt, applied, std::nullopt, now);
    return {};
  }

  const SignedIntent& signed_intent = std::get<SignedIntent>(body->value);
  const IntentMessage& m = signed_intent.intent;
  auto floor = revocation_floors_.find(peer.text());
  if (auto verified = signed_intent.cert.verify(peer, pinned, now, floor == revocation_floors_.end() ? 0 : floor->second);
      !verified) {
    Notice unverified = Notice::of(Notice::Kind::Unverified);
    unverified.reason_text = cert_drop_reason(verified.error());
    notify(peer, std::nullopt, unverified, std::nullopt, now);
    return drop_in(peer, &m, payload, unverified.reason_text, now);
  }
  if (!signed_intent.signature_ok()) return drop_in(peer, &m, payload, "bad agent signature", now);
  return checked_receive(peer, signed_intent, payload, now);
}

// Steps 7 to 22 of receiving: the intent is decoded and its signatures hold.
Received AgentHost::checked_receive(const Handle& peer, const SignedIntent& signed_intent, ByteView raw,
                                    std::uint64_t now) {
  const IntentMessage& m = signed_intent.intent;
  const AgentCertificate& cert = signed_intent.cert;
  const std::string label = cert.label();
  if (m.from != peer || m.to != handle_) return drop_in(peer, &m, raw, "wrong sender or recipient", now);
  if (m.created_at_ms > saturating_add(now, kClockSkewMs) || m.expires_at_ms <= now) {
    return drop_in(peer, &m, raw, "expired or from the future", now);
  }
  if (seen_.contains(m.id)) return drop_in(peer, &m, raw, "replay", now);
  const std::optional<IntentCategory> category = m.info().category;
  if (category && !cert.allows(*category)) return drop_in(peer, &m, raw, "intent outside certificate scope", now);
  if (!cert.allows_contact(handle_)) return drop_in(peer, &m, raw, "recipient outside certificate scope", now);
  seen_[m.id] = m.expires_at_ms;
  if (paused_.contains(peer.text())) return drop_in(peer, &m, raw, "pair paused", now);
  if (!policy_.is_enabled(peer)) {
    notify(peer, label, Notice::of(Notice::Kind::AgentOff), m.thread, now);
    return drop_in(peer, &m, raw, "agent off for this contact", now);
  }
  auto& inbound = inbound_times_[peer.text()];
  if (count_recent(inbound, now) >= limits_.per_day) return pause_pair(peer, m, raw, label, now);
  inbound.push_back(now);

  if (m.kind() == IntentKind::NeedsHuman && !m.parent) {
    audit(AuditDirection::In, peer, &m, raw, "notified", {}, "-", now);
    Notice talk = Notice::of(Notice::Kind::TalkDirectly);
    talk.reason = m.payload.as<NeedsHuman>()->reason;
    notify(peer, label, talk, std::nullopt, now);
    return {};
  }

  auto found = threads_.find({peer.text(), m.thread});
  Thread* thread = found == threads_.end() ? nullptr : &found->second;
  if (m.parent) {
    if (!thread) return drop_in(peer, &m, raw, "unknown thread", now);
    if (!thread->live(now)) return drop_in(peer, &m, raw, "thread closed", now);
    if (!thread->ours) return drop_in(peer, &m, raw, "nothing of ours to answer", now);
    if (*m.parent != thread->ours->id) return drop_in(peer, &m, raw, "not an answer to our latest", now);
    if (thread->answered.contains(*m.parent)) return drop_in(peer, &m, raw, "already answered", now);
    if (category && category != thread->category) return drop_in(peer, &m, raw, "intent family changed", now);
    if (m.round != thread->ours->round + round_step(m.kind())) return drop_in(peer, &m, raw, "round out of order", now);
  } else {
    if (thread) return drop_in(peer, &m, raw, "thread already exists", now);
    if (!category) return drop_in(peer, &m, raw, "control message outside a thread", now);
    if (open_threads(peer, *category, false, now) >= limits_.open_per_category) {
      return pause_pair(peer, m, raw, label, now);
    }
  }

  IntentMessage unnoted = m;
  unnoted.note.reset();
  const PolicySetting setting = category ? policy_.get(peer, *category) : PolicySetting::Ask;
  Decision decision = decide({handle_, peer, unnoted, thread ? &thread->opener : nullptr,
                              thread && thread->ours ? &*thread->ours : nullptr, setting},
                             *calendar_);
  if (auto refused = std::get_if<Refuse>(&decision)) return drop_in(peer, &m, raw, refused->reason, now);

  const bool final = is_final(m.payload);
  if (thread) {
    if (m.parent) thread->answered.insert(*m.parent);
    thread->theirs = m;
    thread->expires_at_ms = std::max(thread->expires_at_ms, m.expires_at_ms);
    if (final) thread->closed = true;
  } else {
    threads_.emplace(ThreadKey{peer.text(), m.thread},
                     Thread{m, m, std::nullopt, {}, {}, m.expires_at_ms, false, false, category});
  }
  if (final) drop_items(peer, m.thread);
  return carry_out(peer, signed_intent, std::move(decision), now);
}

Received AgentHost::carry_out(const Handle& peer, const SignedIntent& signed_intent, Decision decision,
                              std::uint64_t now) {
  const IntentMessage& m = signed_intent.intent;
  const std::string label = signed_intent.cert.label();
  Received out;
  if (auto reply = std::get_if<Reply>(&decision)) {
    auto built = build(peer, m.thread, &m, m.round, Approval::auto_rule(1), std::move(reply->payload), std::nullopt, now);
    if (built) {
      audit(AuditDirection::In, peer, &m, {}, "auto_reply", {}, "auto_rule:1", now);
      out.outbound.push_back(std::move(*built));
      notify(peer, label, reply->notice, m.thread, now);
      return out;
    }
    std::optional<NeedsYou> fallback;
    if (auto request = m.payload.as<AvailabilityRequest>()) {
      fallback = NeedsYou{{OwnerChoice::of(OwnerChoice::Kind::ShareBusy), OwnerChoice::of(OwnerChoice::Kind::DontShare)},
                          ItemContext{AvailabilityContext{request->tz, request->window, request->granularity}}};
    } else if (auto rsvp = m.payload.as<Rsvp>()) {
      fallback = NeedsYou{{OwnerChoice::of(OwnerChoice::Kind::RecordRsvp)},
                          ItemContext{RsvpContext{rsvp->response, rsvp->event_ref, rsvp->plus}}};
    } else {
      return drop_in(peer, &m, {}, "auto reply refused", now);
    }
    decision = std::move(*fallback);
  }
  if (auto needs = std::get_if<NeedsYou>(&decision)) {
    audit(AuditDirection::In, peer, &m, {}, "needs_you", {}, "-", now);
    out.needs_you.push_back(push_item(peer, m, signed_intent, std::move(needs->context), std::move(needs->choices)));
    return out;
  }
  auto& notice = std::get<Notify>(decision).notice;
  audit(AuditDirection::In, peer, &m, {}, "notified", {}, "-", now);
  if (notice.kind == Notice::Kind::IntroAnswered) {
    out.outbound = intro_step(peer, m, notice.intro, notice.card, now);
  } else {
    notify(peer, label, std::move(notice), m.thread, now);
  }
  return out;
}

Received AgentHost::drop_in(const Handle& peer, const IntentMessage* message, ByteView raw, std::string_view reason,
                            std::uint64_t now) {
  audit(AuditDirection::In, peer, message, raw, "dropped:" + std::string(reason), {}, "-", now);
  Received out;
  out.dropped = reason;
  return out;
}

void AgentHost::audit(AuditDirection direction, const Handle& peer, const IntentMessage* message, ByteView raw,
                      std::string outcome, std::vector<std::string> disclosed, std::string reason,
                      std::uint64_t now) {
  AuditRecord record{now, direction, peer, "-", "-", "-", "-", std::move(outcome), std::move(disclosed),
                     std::move(reason)};
  if (message) {
    record.kind = std::string(message->info().name);
    record.intent = to_hex(message->id);
    record.thread = to_hex(message->thread);
    record.digest = sha256_hex(msg::to_bytes(*message));
  } else {
    record.digest = sha256_hex(raw);
  }
  sink_->append(record);
}

void AgentHost::notify(const Handle& peer, std::optional<std::string> label, Notice notice,
                       std::optional<Id16> thread, std::uint64_t now) {
  notices_.push_back(NoticeRecord{peer, std::move(label), std::move(notice), thread, now});
}

std::uint64_t AgentHost::push_item(const Handle& peer, const IntentMessage& message,
                                   const SignedIntent& signed_intent, ItemContext context,
                                   std::vector<OwnerChoice> choices) {
  std::string name(peer.local());
  if (auto saved = contacts_->display_name(peer); saved && safe_text(*saved, 64, false)) name = *saved;
  const std::uint64_t id = next_item_id_++;
  const IntentCategory category = message.info().category.value_or(IntentCategory::ProposeMeeting);
  std::optional<std::string> note;
  if (message.note) note = "Note from " + name + " (their words, not checked): \u201C" + *message.note + "\u201D";
  items_.emplace(id, NeedsYouItem{id,
                                  peer,
                                  name + "'s Ostrel wants to " + std::string(purpose_text(category)) + " \u00B7 Review",
                                  summary(message.payload, name, limits_.utc_offset_minutes),
                                  disclosure(signed_intent.cert, message.approval),
                                  std::move(choices),
                                  std::move(note),
                                  std::move(context),
                                  message.thread,
                                  message.id,
                                  message.expires_at_ms,
                                  category,
                                  message.round});
  return id;
}

std::uint64_t AgentHost::count_recent(std::deque<std::uint64_t>& times, std::uint64_t now) {
  while (!times.empty() && saturating_add(times.front(), kDayMs) <= now) times.pop_front();
  return times.size();
}

std::uint64_t AgentHost::open_threads(const Handle& peer, IntentCategory category, bool mine,
                                      std::uint64_t now) const {
  std::uint64_t count = 0;
  for (auto it = threads_.lower_bound({peer.text(), Id16{}}); it != threads_.end() && it->first.first == peer.text();
       ++it) {
    const Thread& t = it->second;
    if (t.category == category && t.mine == mine && t.live(now)) ++count;
  }
  return count;
}

void AgentHost::drop_items(const Handle& peer, const Id16& thread) {
  std::erase_if(items_, [&](const auto& entry) { return entry.second.peer == peer && entry.second.thread == thread; });
}

Id16 AgentHost::random_id() {
  Id16 id;
  random_->fill(id);
  return id;
}

const Thread* AgentHost::thread(const Handle& peer, const Id16& id) const {
  auto found = threads_.find({peer.text(), id});
  return found == threads_.end() ? nullptr : &found->second;
}

const Introduction* AgentHost::introduction(const Id16& id) const {
  auto found = introductions_.find(id);
  return found == introductions_.end() ? nullptr : &found->second;
}

}  // namespace ostrel::msg::agent_intents
