#include "msg/agent_intents/render.h"

#include <array>
#include <cstdio>

namespace ostrel::msg::agent_intents {

namespace {

constexpr std::string_view kDot = " \u00B7 ";

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 to (month 1-12, day 1-31), proleptic Gregorian.
void civil_from_days(std::int64_t z, unsigned& month, unsigned& day) {
  z += 719'468;
  const std::int64_t era = floor_div(z, 146'097);
  const auto doe = static_cast<unsigned>(z - era * 146'097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
}

std::string times(const std::vector<std::uint64_t>& slots, std::int32_t offset) {
  std::vector<std::string> texts;
  for (auto slot : slots) texts.push_back(fmt_time(slot, offset));
  return join_or(texts);
}

}  // namespace

std::string_view purpose_name(MeetingPurpose purpose) {
  static constexpr std::array<std::string_view, 6> kNames = {"Meal", "Coffee", "Drinks",
                                                             "Meeting", "Call", "Get-together"};
  return kNames[static_cast<std::size_t>(purpose)];
}

std::string_view response_name(RsvpResponse response) {
  static constexpr std::array<std::string_view, 3> kNames = {"yes", "no", "maybe"};
  return kNames[static_cast<std::size_t>(response)];
}

std::string_view place_reason_name(PlaceReason reason) {
  static constexpr std::array<std::string_view, 3> kNames = {"recommends", "suggests meeting at", "shared"};
  return kNames[static_cast<std::size_t>(reason)];
}

std::string_view intro_reason_name(IntroReason reason) {
  static constexpr std::array<std::string_view, 4> kNames = {"work", "design work", "social", "other"};
  return kNames[static_cast<std::size_t>(reason)];
}

std::string fmt_time(std::uint64_t ms, std::int32_t offset_minutes) {
  static constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::int64_t local = static_cast<std::int64_t>(ms / 60'000) + offset_minutes;
  const std::int64_t day = floor_div(local, 1440);
  const auto minute = static_cast<int>(local - day * 1440);
  unsigned month = 1;
  unsigned mday = 1;
  civil_from_days(day, month, mday);
  const auto weekday = static_cast<std::size_t>(((day + 4) % 7 + 7) % 7);
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02d:%02d", minute / 60, minute % 60);
  return std::string(kWeekdays[weekday]) + " " + std::to_string(mday) + " " + std::string(kMonths[month - 1]) + " " +
         clock;
}

std::string join_or(const std::vector<std::string>& items) {
  if (items.empty()) return {};
  std::string out = items[0];
  for (std::size_t i = 1; i < items.size(); ++i) out += (i + 1 == items.size() ? " or " : ", ") + items[i];
  return out;
}

std::string summary(const Payload& payload, std::string_view name, std::int32_t offset) {
  const std::string n(name);
  if (auto p = payload.as<MeetingProposal>()) {
    std::string out = std::string(purpose_name(p->purpose)) + ", " + std::to_string(p->duration) + " min: " +
                      times(p->slots, offset);
    if (p->area_hint) out += ", around " + *p->area_hint;
    return out;
  }
  if (auto p = payload.as<MeetingReply>()) {
    switch (p->kind) {
      case MeetingReply::Kind::Accept: return n + " accepted " + fmt_time(p->slot, offset);
      case MeetingReply::Kind::Counter: return n + " suggests " + times(p->slots, offset);
      case MeetingReply::Kind::Decline: break;
    }
    return n + " declined";
  }
  if (auto p = payload.as<AvailabilityRequest>()) {
    return "Share when you're busy, " + fmt_time(p->window.start, offset) + " to " + fmt_time(p->window.end, offset) +
           " (no titles)";
  }
  if (auto p = payload.as<Availability>()) {
    return n + " is busy in " + std::to_string(p->busy_blocks.size()) + " blocks";
  }
  if (auto p = payload.as<Rsvp>()) {
    std::string out = n + " RSVP: " + std::string(response_name(p->response));
    if (p->plus != 0) out += " (+" + std::to_string(p->plus) + ")";
    return out;
  }
  if (payload.as<RsvpAck>()) return n + " recorded your RSVP";
  if (auto p = payload.as<ExpenseSplit>()) {
    return n + " paid " + p->currency.format(p->total) + std::string(kDot) + std::to_string(p->shares.size()) +
           " people" + std::string(kDot) + std::to_string(p->items.size()) + " lines";
  }
  if (auto p = payload.as<ExpenseReply>()) {
    switch (p->kind) {
      case ExpenseReply::Kind::Accept: return n + " accepted the split";
      case ExpenseReply::Kind::Dispute: return n + " disputes line " + std::to_string(p->item + 1);
      case ExpenseReply::Kind::Decline: break;
    }
    return n + " declined the split";
  }
  if (auto p = payload.as<SettleUp>()) {
    return "You owe " + n + " " + p->currency.format(p->amount) + std::string(kDot) + "Mark paid (nothing pays itself)";
  }
  if (auto p = payload.as<SettleReply>()) return n + (p->paid ? " marked it paid" : " declined");
  if (auto p = payload.as<PlaceShare>()) return n + " " + std::string(place_reason_name(p->reason)) + " " + p->name;
  if (auto p = payload.as<PlaceReply>()) return n + " " + (p->saved ? "saved it" : "passed");
  if (auto p = payload.as<IntroduceContact>()) {
    return n + " wants to introduce you to someone" + std::string(kDot) + std::string(intro_reason_name(p->reason));
  }
  if (payload.as<IntroReply>()) return n + " answered the introduction";
  if (payload.as<IntroComplete>()) return n + "'s introduction is ready";
  if (payload.as<IntroClosed>()) return "Not now";
  if (payload.as<NeedsHuman>()) return n + "'s Ostrel suggests you talk directly";
  return n + " withdrew it";
}

std::string disclosure(const AgentCertificate& sender, const Approval& approval) {
  const std::string local(sender.handle.local());
  if (approval.automatic) return "Sent by " + sender.label() + std::string(kDot) + "auto, " + local + "'s rule";
  return "Sent by " + sender.label() + std::string(kDot) + "approved by " + local;
}

}  // namespace ostrel::msg::agent_intents
