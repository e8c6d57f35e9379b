// The owner's side of the agent host: the waiting items, carrying out the
// owner's choice on one of them, and the expiry step.
#include "msg/agent_intents/host.h"

#include "msg/agent_intents/text.h"

namespace ostrel::msg::agent_intents {

namespace {

using Choice = OwnerChoice::Kind;
using K = HostError::Kind;

constexpr std::uint8_t kDontShareReason = 5;
constexpr std::uint8_t kTalkDirectlyReason = 4;

struct Answer {
  Payload payload;
  std::uint8_t round_step = 0;
};

}  // namespace

std::vector<const NeedsYouItem*> AgentHost::needs_you() const {
  std::vector<const NeedsYouItem*> out;
  for (const auto& [id, item] : items_) out.push_back(&item);
  return out;
}

const NeedsYouItem* AgentHost::item(std::uint64_t id) const {
  auto found = items_.find(id);
  return found == items_.end() ? nullptr : &found->second;
}

std::expected<std::vector<Outbound>, HostError> AgentHost::resolve(std::uint64_t item_id, const OwnerChoice& choice,
                                                                   std::optional<std::string> note,
                                                                   std::uint64_t now) {
  auto found = items_.find(item_id);
  if (found == items_.end()) return std::unexpected(HostError::of(K::UnknownItem));
  const NeedsYouItem& item = found->second;
  if (now >= item.expires_at_ms) {
    items_.erase(found);
    return std::unexpected(HostError::of(K::Stale));
  }
  if (!item.context.permits(choice)) return std::unexpected(HostError::of(K::ChoiceNotAllowed));
  if (note) {
    if (choice.kind == Choice::Dismiss) return std::unexpected(HostError::of(K::ChoiceNotAllowed));
    if (!safe_text(*note, kMaxNoteChars, false)) return std::unexpected(HostError::of(K::UnsafeText));
  }
  auto thread_entry = threads_.find({item.peer.text(), item.thread});
  if (thread_entry == threads_.end() || !thread_entry->second.theirs) return std::unexpected(HostError::of(K::Stale));
  const Thread& thread = thread_entry->second;
  if (thread.closed || thread.theirs->id != item.intent_id || thread.replied.contains(item.intent_id)) {
    items_.erase(found);
    return std::unexpected(HostError::of(K::Stale));
  }
  const IntentMessage theirs = *thread.theirs;
  if (choice.kind == Choice::Dismiss) {
    const Handle peer = item.peer;
    items_.erase(found);
    audit(AuditDirection::Local, peer, &theirs, {}, "owner_dismissed", {}, "owner", now);
    return std::vector<Outbound>{};
  }

  std::optional<Answer> answer;
  switch (choice.kind) {
    case Choice::AcceptSlot: answer = Answer{MeetingReply{MeetingReply::Kind::Accept, choice.slot, {}}}; break;
    case Choice::Counter: answer = Answer{MeetingReply{MeetingReply::Kind::Counter, 0, choice.slots}, 1}; break;
    case Choice::Decline: answer = Answer{MeetingReply{MeetingReply::Kind::Decline, 0, {}}}; break;
    case Choice::ShareBusy:
      if (auto c = item.context.as<AvailabilityContext>()) {
        answer = Answer{coarse_busy(AvailabilityRequest{c->window, c->granularity, c->tz}, *calendar_)};
      }
      break;
    case Choice::DontShare: answer = Answer{NeedsHuman{kDontShareReason}}; break;
    case Choice::RecordRsvp:
      if (auto c = item.context.as<RsvpContext>()) answer = Answer{RsvpAck{c->event_ref}};
      break;
    case Choice::AcceptSplit: answer = Answer{ExpenseReply{ExpenseReply::Kind::Accept, 0, 0}}; break;
    case Choice::Dispute: answer = Answer{ExpenseReply{ExpenseReply::Kind::Dispute, choice.item, choice.reason}}; break;
    case Choice::DeclineSplit: answer = Answer{ExpenseReply{ExpenseReply::Kind::Decline, 0, 0}}; break;
    case Choice::ReviseSplit:
      if (choice.split && choice.split->payer == handle_ && choice.split->share_of(item.peer)) {
        answer = Answer{*choice.split, 1};
      }
      break;
    case Choice::Withdraw: answer = Answer{Cancel{}}; break;
    case Choice::MarkPaid: answer = Answer{SettleReply{true}}; break;
    case Choice::NotPaid: answer = Answer{SettleReply{false}}; break;
    case Choice::SavePlace: answer = Answer{PlaceReply{true}}; break;
    case Choice::IgnorePlace: answer = Answer{PlaceReply{false}}; break;
    case Choice::ShareName:
      if (auto c = item.context.as<IntroContext>()) {
        ContactCard card = contacts_->own_card().restricted(choice.share_name, choice.share_email, choice.share_phone);
        card.handle = handle_;
        if (auto failed = card.validate()) return std::unexpected(HostError{K::InvalidIntent, *failed});
        answer = Answer{IntroReply{c->intro, std::move(card)}};
      }
      break;
    case Choice::DeclineIntro:
      if (auto c = item.context.as<IntroContext>()) answer = Answer{IntroReply{c->intro, std::nullopt}};
      break;
    case Choice::TalkDirectly: answer = Answer{NeedsHuman{kTalkDirectlyReason}}; break;
    case Choice::Dismiss: break;
  }
  if (!answer) return std::unexpected(HostError::of(K::ChoiceNotAllowed));
  const unsigned round = unsigned{theirs.round} + answer->round_step;
  if (round > kMaxRound) return std::unexpected(HostError::of(K::ChoiceNotAllowed));

  auto built = build(item.peer, item.thread, &theirs, static_cast<std::uint8_t>(round), Approval::owner(),
                     std::move(answer->payload), std::move(note), now);
  if (!built) return std::unexpected(built.error());

  std::optional<Notice> notice;
  if (auto c = item.context.as<MeetingContext>(); c && choice.kind == Choice::AcceptSlot) {
    notice = Notice::of(Notice::Kind::MeetingAgreed);
    notice->purpose = c->purpose;
    notice->duration = c->duration;
    notice->slot = choice.slot;
  } else if (auto r = item.context.as<RsvpContext>(); r && choice.kind == Choice::RecordRsvp) {
    notice = Notice::of(Notice::Kind::RsvpRecorded);
    notice->event_ref = r->event_ref;
    notice->plus = r->plus;
    notice->response = r->response;
  }
  const Handle peer = item.peer;
  const Id16 thread_id = item.thread;
  items_.erase(found);
  if (notice) notify(peer, std::nullopt, std::move(*notice), thread_id, now);
  std::vector<Outbound> out;
  out.push_back(std::move(*built));
  return out;
}

void AgentHost::tick(std::uint64_t now) {
  std::vector<ThreadKey> expired;
  for (auto& [key, thread] : threads_) {
    if (!thread.closed && thread.expires_at_ms <= now) {
      thread.closed = true;
      expired.push_back(key);
    }
  }
  for (const auto& [peer_text, thread_id] : expired) {
    const Handle peer = *Handle::from_canonical(peer_text);
    drop_items(peer, thread_id);
    notify(peer, std::nullopt, Notice::of(Notice::Kind::ThreadExpired), thread_id, now);
  }
  std::erase_if(items_, [&](const auto& entry) { return entry.second.expires_at_ms <= now; });
  std::erase_if(seen_, [&](const auto& entry) {
    const std::uint64_t until = entry.second > UINT64_MAX - kClockSkewMs ? UINT64_MAX : entry.second + kClockSkewMs;
    return until <= now;
  });
}

}  // namespace ostrel::msg::agent_intents
