#include "msg/agent_intents/decide.h"

#include <algorithm>

namespace ostrel::msg::agent_intents {

namespace {

using Choice = OwnerChoice::Kind;

constexpr std::uint64_t kNearbyMs = 7'200'000;
constexpr std::uint64_t kHalfHourMs = 1'800'000;
constexpr std::size_t kMaxCounterSlots = 5;

bool overlaps(std::uint64_t a, std::uint64_t a_end, std::uint64_t b, std::uint64_t b_end) {
  return a < b_end && b < a_end;
}

// s + d without overflow.
std::optional<std::uint64_t> end_of(std::uint64_t start, std::uint64_t length) {
  if (start > UINT64_MAX - length) return std::nullopt;
  return start + length;
}

bool inside(const Interval& window, std::uint64_t start, std::uint64_t length) {
  auto end = end_of(start, length);
  return start >= window.start && end && *end <= window.end;
}

Notice notice(Notice::Kind kind) { return Notice::of(kind); }

Decision refuse(std::string_view reason) { return Refuse{reason}; }

Decision decide_meeting_reply(const DecideInput& in, const MeetingReply& reply, CalendarProvider& calendar) {
  const MeetingProposal* opener = in.opener ? in.opener->payload.as<MeetingProposal>() : nullptr;
  if (!opener) return refuse("no proposal in this thread");
  const std::vector<std::uint64_t>* offered = nullptr;
  if (in.ours) {
    if (auto p = in.ours->payload.as<MeetingProposal>()) offered = &p->slots;
    if (auto r = in.ours->payload.as<MeetingReply>(); r && r->kind == MeetingReply::Kind::Counter) offered = &r->slots;
  }
  if (!offered) return refuse("we offered nothing to answer");
  switch (reply.kind) {
    case MeetingReply::Kind::Decline: return Notify{notice(Notice::Kind::MeetingDeclined)};
    case MeetingReply::Kind::Accept: {
      if (std::find(offered->begin(), offered->end(), reply.slot) == offered->end()) {
        return refuse("accepted slot was not offered");
      }
      Notice agreed = notice(Notice::Kind::MeetingAgreed);
      agreed.purpose = opener->purpose;
      agreed.duration = opener->duration;
      agreed.slot = reply.slot;
      return Notify{agreed};
    }
    case MeetingReply::Kind::Counter: break;
  }
  const std::uint64_t length = std::uint64_t{opener->duration} * kMinuteMs;
  for (auto slot : reply.slots) {
    if (!inside(opener->window, slot, length)) return refuse("counter outside the window");
  }
  return meeting_options(*opener, reply.slots, in.message.round, calendar);
}

Decision decide_split(const DecideInput& in, const ExpenseSplit& split) {
  if (split.payer != in.peer) return refuse("payer is not the sender");
  if (!split.share_of(in.own_handle)) return refuse("we are not part of this split");
  if (in.message.parent) {
    const ExpenseReply* ours = in.ours ? in.ours->payload.as<ExpenseReply>() : nullptr;
    if (!ours || ours->kind != ExpenseReply::Kind::Dispute) return refuse("revision without a dispute");
  }
  return NeedsYou{{OwnerChoice::of(Choice::AcceptSplit), OwnerChoice::of(Choice::DeclineSplit),
                   OwnerChoice::of(Choice::TalkDirectly)},
                  ItemContext{SplitContext{in.message.round < kMaxRound, split}}};
}

Decision decide_expense_reply(const DecideInput& in, const ExpenseReply& reply) {
  const ExpenseSplit* ours = in.ours ? in.ours->payload.as<ExpenseSplit>() : nullptr;
  if (!ours) return refuse("no split to answer");
  switch (reply.kind) {
    case ExpenseReply::Kind::Accept: return Notify{notice(Notice::Kind::SplitAccepted)};
    case ExpenseReply::Kind::Decline: return Notify{notice(Notice::Kind::SplitDeclined)};
    case ExpenseReply::Kind::Dispute: break;
  }
  if (reply.item >= ours->items.size()) return refuse("disputed line does not exist");
  return NeedsYou{{OwnerChoice::of(Choice::Withdraw), OwnerChoice::of(Choice::TalkDirectly)},
                  ItemContext{DisputedSplitContext{reply.item, in.message.round < kMaxRound, *ours}}};
}

template <typename T>
const T* ours_as(const DecideInput& in) {
  return in.ours ? in.ours->payload.as<T>() : nullptr;
}

Decision decide_intro(const DecideInput& in) {
  const Payload& payload = in.message.payload;
  if (auto p = payload.as<IntroduceContact>()) {
    return NeedsYou{{OwnerChoice::share_card(true, false, false), OwnerChoice::of(Choice::DeclineIntro)},
                    ItemContext{IntroContext{p->intro, p->reason}}};
  }
  if (auto p = payload.as<IntroReply>()) {
    auto ours = ours_as<IntroduceContact>(in);
    if (!ours || ours->intro != p->intro) return refuse("no introduction to answer");
    if (p->card && p->card->handle != in.peer) return refuse("card for someone else");
    Notice answered = notice(Notice::Kind::IntroAnswered);
    answered.intro = p->intro;
    answered.card = p->card;
    return Notify{answered};
  }
  if (auto p = payload.as<IntroComplete>()) {
    auto ours = ours_as<IntroReply>(in);
    if (!ours || ours->intro != p->intro || !ours->card || p->card.handle == in.own_handle) {
      return refuse("no consented introduction");
    }
    Notice completed = notice(Notice::Kind::IntroCompleted);
    completed.intro = p->intro;
    completed.card = p->card;
    return Notify{completed};
  }
  auto closed = payload.as<IntroClosed>();
  auto ours = ours_as<IntroReply>(in);
  if (!ours || ours->intro != closed->intro) return refuse("no introduction to close");
  Notice out = notice(Notice::Kind::IntroClosed);
  out.intro = closed->intro;
  return Notify{out};
}

}  // namespace

Decision decide(const DecideInput& in, CalendarProvider& calendar) {
  const Payload& payload = in.message.payload;
  if (auto p = payload.as<NeedsHuman>()) {
    Notice talk = notice(Notice::Kind::TalkDirectly);
    talk.reason = p->reason;
    return Notify{talk};
  }
  if (payload.as<Cancel>()) return Notify{notice(Notice::Kind::Withdrawn)};
  if (in.setting == PolicySetting::Off) return refuse("agent off for this contact or intent");

  if (auto p = payload.as<MeetingProposal>()) return meeting_options(*p, p->slots, in.message.round, calendar);
  if (auto p = payload.as<MeetingReply>()) return decide_meeting_reply(in, *p, calendar);
  if (auto p = payload.as<AvailabilityRequest>()) {
    if (in.setting == PolicySetting::Auto) return Reply{coarse_busy(*p, calendar), notice(Notice::Kind::BusyShared)};
    return NeedsYou{{OwnerChoice::of(Choice::ShareBusy), OwnerChoice::of(Choice::DontShare)},
                    ItemContext{AvailabilityContext{p->tz, p->window, p->granularity}}};
  }
  if (auto p = payload.as<Availability>()) {
    auto ours = ours_as<AvailabilityRequest>(in);
    if (!ours || ours->window.start != p->window.start || ours->window.end != p->window.end ||
        ours->granularity != p->granularity) {
      return refuse("availability nobody asked for");
    }
    Notice received = notice(Notice::Kind::BusyReceived);
    received.window = ours->window;
    received.busy_blocks = p->busy_blocks;
    return Notify{received};
  }
  if (auto p = payload.as<Rsvp>()) {
    if (!calendar.owns_event(p->event_ref)) return refuse("rsvp for an event we did not create");
    if (in.setting == PolicySetting::Auto) {
      Notice recorded = notice(Notice::Kind::RsvpRecorded);
      recorded.event_ref = p->event_ref;
      recorded.plus = p->plus;
      recorded.response = p->response;
      return Reply{RsvpAck{p->event_ref}, recorded};
    }
    return NeedsYou{{OwnerChoice::of(Choice::RecordRsvp)}, ItemContext{RsvpContext{p->response, p->event_ref, p->plus}}};
  }
  if (auto p = payload.as<RsvpAck>()) {
    auto ours = ours_as<Rsvp>(in);
    if (!ours || ours->event_ref != p->event_ref) return refuse("ack for an rsvp we did not send");
    Notice acknowledged = notice(Notice::Kind::RsvpAcknowledged);
    acknowledged.event_ref = p->event_ref;
    return Notify{acknowledged};
  }
  if (auto p = payload.as<ExpenseSplit>()) return decide_split(in, *p);
  if (auto p = payload.as<ExpenseReply>()) return decide_expense_reply(in, *p);
  if (auto p = payload.as<SettleUp>()) {
    return NeedsYou{{OwnerChoice::of(Choice::MarkPaid), OwnerChoice::of(Choice::NotPaid)},
                    ItemContext{SettleUpContext{*p}}};
  }
  if (auto p = payload.as<SettleReply>()) {
    if (!ours_as<SettleUp>(in)) return refuse("no settle-up to answer");
    Notice answered = notice(Notice::Kind::SettleAnswered);
    answered.flag = p->paid;
    return Notify{answered};
  }
  if (auto p = payload.as<PlaceShare>()) {
    return NeedsYou{{OwnerChoice::of(Choice::SavePlace), OwnerChoice::of(Choice::IgnorePlace)},
                    ItemContext{PlaceContext{p->place_id, p->name, p->url, p->reason}}};
  }
  if (auto p = payload.as<PlaceReply>()) {
    if (!ours_as<PlaceShare>(in)) return refuse("no place to answer");
    Notice answered = notice(Notice::Kind::PlaceAnswered);
    answered.flag = p->saved;
    return Notify{answered};
  }
  return decide_intro(in);
}

Decision meeting_options(const MeetingProposal& proposal, const std::vector<std::uint64_t>& slots,
                         std::uint8_t round, CalendarProvider& calendar) {
  const std::uint64_t length = std::uint64_t{proposal.duration} * kMinuteMs;
  std::vector<OwnerChoice> choices;
  for (auto slot : slots) {
    const std::uint64_t end = end_of(slot, length).value_or(UINT64_MAX);
    auto busy = calendar.busy(slot, end);
    bool free = std::none_of(busy.begin(), busy.end(),
                             [&](const Interval& b) { return overlaps(slot, end, b.start, b.end); });
    if (free) choices.push_back(OwnerChoice::accept_slot(slot));
  }
  const bool counter_allowed = round < kMaxRound;
  if (counter_allowed) {
    auto others = counter_slots(proposal.window, proposal.duration, slots, calendar);
    if (!others.empty()) choices.push_back(OwnerChoice::counter(std::move(others)));
  }
  choices.push_back(OwnerChoice::of(Choice::Decline));
  choices.push_back(OwnerChoice::of(Choice::TalkDirectly));
  return NeedsYou{std::move(choices),
                  ItemContext{MeetingContext{proposal.purpose, counter_allowed, proposal.duration, proposal.window,
                                             slots}}};
}

std::vector<std::uint64_t> counter_slots(const Interval& window, std::uint16_t duration,
                                         const std::vector<std::uint64_t>& proposed, CalendarProvider& calendar) {
  const std::uint64_t length = std::uint64_t{duration} * kMinuteMs;
  const auto busy = calendar.busy(window.start, window.end);
  std::vector<std::uint64_t> times;
  for (auto slot : proposed) times.push_back(slot % kDayMs);
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());

  std::vector<std::uint64_t> found;
  auto try_take = [&](std::uint64_t c) {
    if (found.size() >= kMaxCounterSlots || !inside(window, c, length)) return;
    const std::uint64_t end = c + length;
    if (std::find(proposed.begin(), proposed.end(), c) != proposed.end()) return;
    for (auto f : found) {
      if (overlaps(c, end, f, f + length)) return;
    }
    for (const auto& b : busy) {
      if (overlaps(c, end, b.start, b.end)) return;
    }
    found.push_back(c);
  };

  const std::uint64_t first_day = window.start / kDayMs;
  const std::uint64_t last_day = window.end / kDayMs + (window.end % kDayMs != 0 ? 1 : 0);
  for (std::uint64_t n = first_day; n <= last_day; ++n) {
    for (auto t : times) {
      if (n > (UINT64_MAX - t) / kDayMs) break;
      try_take(n * kDayMs + t);
    }
  }
  if (found.empty() && !times.empty() && inside(window, window.start, length)) {
    const std::uint64_t lower = times.front() >= kNearbyMs ? times.front() - kNearbyMs : 0;
    const std::uint64_t upper = times.back() + kNearbyMs;
    for (std::uint64_t c = window.start; found.size() < kMaxCounterSlots && inside(window, c, length);
         c += kHalfHourMs) {
      const std::uint64_t tod = c % kDayMs;
      if (tod >= lower && tod <= upper) try_take(c);
      if (c > UINT64_MAX - kHalfHourMs) break;
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

Availability coarse_busy(const AvailabilityRequest& request, CalendarProvider& calendar) {
  const std::uint64_t g = request.granularity * kMinuteMs;
  const Interval& window = request.window;
  std::vector<Interval> blocks;
  for (const auto& b : calendar.busy(window.start, window.end)) {
    const std::uint64_t a = std::max(b.start, window.start);
    const std::uint64_t e = std::min(b.end, window.end);
    if (a >= e) continue;
    const std::uint64_t up = e / g + (e % g != 0 ? 1 : 0);
    const std::uint64_t rounded = up > UINT64_MAX / g ? UINT64_MAX : up * g;
    blocks.push_back({a - a % g, std::min(window.end, rounded)});
  }
  std::sort(blocks.begin(), blocks.end(),
            [](const Interval& x, const Interval& y) { return x.start != y.start ? x.start < y.start : x.end < y.end; });
  std::vector<Interval> merged;
  for (const auto& block : blocks) {
    if (!merged.empty() && block.start <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, block.end);
    } else {
      merged.push_back(block);
    }
  }
  if (merged.size() > Availability::kMaxBlocks) merged.resize(Availability::kMaxBlocks);
  return Availability{window, request.granularity, std::move(merged)};
}

bool ItemContext::permits(const OwnerChoice& choice) const {
  switch (choice.kind) {
    case Choice::AcceptSlot: {
      auto m = as<MeetingContext>();
      return m && std::find(m->offered.begin(), m->offered.end(), choice.slot) != m->offered.end();
    }
    case Choice::Counter: {
      auto m = as<MeetingContext>();
      if (!m || !m->counter_allowed || choice.slots.empty() || choice.slots.size() > MeetingProposal::kMaxSlots) {
        return false;
      }
      const std::uint64_t length = std::uint64_t{m->duration} * kMinuteMs;
      for (std::size_t i = 0; i < choice.slots.size(); ++i) {
        const auto s = choice.slots[i];
        if (s % kQuarterHourMs != 0 || (i > 0 && choice.slots[i - 1] >= s) || !inside(m->window, s, length)) {
          return false;
        }
      }
      return true;
    }
    case Choice::Decline: return as<MeetingContext>() != nullptr;
    case Choice::ShareBusy:
    case Choice::DontShare: return as<AvailabilityContext>() != nullptr;
    case Choice::RecordRsvp: return as<RsvpContext>() != nullptr;
    case Choice::AcceptSplit:
    case Choice::DeclineSplit: return as<SplitContext>() != nullptr;
    case Choice::Dispute: {
      auto s = as<SplitContext>();
      return s && s->counter_allowed && choice.item < s->split.items.size();
    }
    case Choice::Withdraw: return as<DisputedSplitContext>() != nullptr;
    case Choice::ReviseSplit: {
      auto d = as<DisputedSplitContext>();
      return d && d->counter_allowed && choice.split && !choice.split->validate() &&
             choice.split->payer == d->split.payer && choice.split->currency == d->split.currency;
    }
    case Choice::MarkPaid:
    case Choice::NotPaid: return as<SettleUpContext>() != nullptr;
    case Choice::SavePlace:
    case Choice::IgnorePlace: return as<PlaceContext>() != nullptr;
    case Choice::ShareName:
    case Choice::DeclineIntro: return as<IntroContext>() != nullptr;
    case Choice::TalkDirectly:
    case Choice::Dismiss: return true;
  }
  return false;
}

}  // namespace ostrel::msg::agent_intents
