#include "desktop/peers/ostrel_messages/agent.h"

#include <cstdlib>

#include "core/crypto.h"
#include "msg/agent_intents/render.h"

namespace ostrel::ostrel_messages {

using agents::IntentCategory;
using agents::Notice;
using agents::OwnerChoice;

namespace {

// The service's contacts: it knows no names, only the owner's handle.
class DesktopContacts final : public agents::ContactsProvider {
 public:
  explicit DesktopContacts(msg::Handle own) : own_(std::move(own)) {}
  std::optional<std::string> display_name(const msg::Handle&) override { return std::nullopt; }
  agents::ContactCard own_card() override { return agents::ContactCard{own_, own_.text(), std::nullopt, std::nullopt}; }

 private:
  msg::Handle own_;
};

// The host owns its calendar; the service keeps the same snapshot.
class SharedBusy final : public agents::CalendarProvider {
 public:
  explicit SharedBusy(std::shared_ptr<BusySnapshot> snapshot) : snapshot_(std::move(snapshot)) {}
  std::vector<agents::Interval> busy(std::uint64_t from, std::uint64_t to) override { return snapshot_->busy(from, to); }
  bool owns_event(const msg::Id16&) override { return false; }

 private:
  std::shared_ptr<BusySnapshot> snapshot_;
};

std::string_view kind_text(IntentCategory category) {
  switch (category) {
    case IntentCategory::ProposeMeeting: return "propose_meeting";
    case IntentCategory::ShareAvailability: return "share_availability";
    case IntentCategory::Rsvp: return "rsvp";
    case IntentCategory::SplitExpense: return "split_expense";
    case IntentCategory::SettleUp: return "settle_up";
    case IntentCategory::SharePlace: return "share_place";
    case IntentCategory::IntroduceContact: break;
  }
  return "introduce_contact";
}

std::string_view tone_text(Tone tone) {
  switch (tone) {
    case Tone::Primary: return "primary";
    case Tone::Neutral: return "neutral";
    case Tone::Decline: break;
  }
  return "decline";
}

std::optional<agents::AgentCertificate> stored_cert(SealedStore& store) {
  auto plain = store.get(KIND_NAMED, crypto::as_bytes(kAgentCertRecord));
  if (!plain) return std::nullopt;
  msg::Reader reader(plain->view());
  auto cert = agents::AgentCertificate::get(reader);
  if (!cert || reader.remaining() != 0) return std::nullopt;
  return std::move(*cert);
}

}  // namespace

void BusySnapshot::set(std::uint64_t from, std::uint64_t to, std::vector<agents::Interval> busy) {
  std::lock_guard lock(mutex_);
  window_ = Window{from, to, std::move(busy)};
}

std::vector<agents::Interval> BusySnapshot::busy(std::uint64_t from, std::uint64_t to) {
  std::lock_guard lock(mutex_);
  if (!window_ || from < window_->from || to > window_->to) return {agents::Interval{from, to}};
  std::vector<agents::Interval> out;
  for (const auto& pair : window_->busy) {
    if (pair.start < to && pair.end > from) out.push_back(pair);
  }
  return out;
}

agents::PolicyTable new_policy() {
  agents::PolicyTable policy;
  if (!policy.mark_test_kit_passed(IntentCategory::Rsvp) ||
      !policy.mark_test_kit_passed(IntentCategory::ShareAvailability)) {
    std::abort();  // only auto-capable intents are listed
  }
  return policy;
}

std::expected<void, agents::PolicyError> apply_mode(agents::PolicyTable& policy, const msg::Handle& contact,
                                                    AgentMode mode) {
  policy.disable_contact(contact);
  if (mode == AgentMode::Off) return {};
  policy.enable_contact(contact);
  if (mode == AgentMode::Ask) return {};
  for (auto category : {IntentCategory::Rsvp, IntentCategory::ShareAvailability}) {
    auto set = policy.set(contact, category, agents::PolicySetting::Auto);
    if (!set) {
      policy.disable_contact(contact);
      return set;
    }
  }
  return {};
}

bool cert_usable(const agents::AgentCertificate& cert, const msg::Handle& own, const msg::Key32& account,
                 const msg::Key32& agent, std::uint64_t now) {
  std::uint64_t horizon = now > UINT64_MAX - kAgentCertMargin ? UINT64_MAX : now + kAgentCertMargin;
  return cert.handle == own && cert.account_key == account && cert.agent_key == agent && cert.issued_at_ms <= now &&
         cert.expires_at_ms > horizon;
}

std::expected<std::unique_ptr<agents::AgentHost>, std::string> start_agent(const AgentStart& start) {
  auto identity = start.store.load_identity();
  if (!identity) return std::unexpected(std::string(kNotSetUpHere));
  if (!identity->account_signing_key) return std::unexpected(std::string(kNoAccountKey));
  auto secret = start.store.read_secret(kAgentKeySecret);
  if (!secret) return std::unexpected(std::move(secret.error()));
  std::optional<msg::SigningKey> agent_key;
  if (!*secret) {
    auto fresh = crypto::random_bytes(msg::SigningKey::kSeedBytes);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    auto written = start.store.write_secret(kAgentKeySecret, fresh->view());
    if (!written) return std::unexpected(std::move(written.error()));
    agent_key = msg::SigningKey::from_seed(fresh->view());
  } else {
    if ((*secret)->size() != msg::SigningKey::kSeedBytes) return std::unexpected(std::string(kAgentKeyDamaged));
    agent_key = msg::SigningKey::from_seed((*secret)->view());
  }
  const msg::Handle& own = identity->address.handle;
  auto old = stored_cert(start.store);
  std::optional<agents::AgentCertificate> cert;
  if (old && cert_usable(*old, own, identity->account_public, agent_key->public_key(), start.now)) {
    cert = std::move(old);
  } else {
    std::vector<IntentCategory> all;
    for (std::size_t k = 0; k < agents::kCategories; ++k) all.push_back(static_cast<IntentCategory>(k));
    auto issued = agents::AgentCertificate::issue(*identity->account_signing_key, own, agent_key->public_key(),
                                                  old ? old->serial + 1 : 1, start.now, kAgentCertLifetime, all,
                                                  agents::ContactScope::any());
    if (!issued) std::abort();  // a fresh certificate with the maximum lifetime is valid
    msg::Writer writer;
    issued->put(writer);
    Bytes bytes = writer.take();
    start.store.put(KIND_NAMED, crypto::as_bytes(kAgentCertRecord), std::nullopt, 0, bytes);
    cert = std::move(*issued);
  }
  auto policy = new_policy();
  for (const auto& [contact, mode] : start.modes) {
    if (auto handle = msg::Handle::from_canonical(contact)) (void)apply_mode(policy, *handle, mode);
  }
  auto audit = agents::FileAudit::open(start.audit_path);
  if (!audit) return std::unexpected(std::string(kAuditUnavailable));
  return std::make_unique<agents::AgentHost>(
      std::move(*cert), std::move(*agent_key), std::move(policy), std::make_unique<SharedBusy>(start.busy),
      std::make_unique<DesktopContacts>(own), std::make_unique<agents::FileAudit>(std::move(*audit)),
      agents::AgentLimits{20, 3, start.utc_offset_minutes});
}

std::optional<std::string> notice_text(const Notice& notice, std::string_view name_view, std::int32_t offset) {
  std::string name(name_view);
  using K = Notice::Kind;
  switch (notice.kind) {
    case K::MeetingAgreed:
      return "Agreed with " + name + ": " + agents::fmt_time(notice.slot, offset) + ", " +
             std::to_string(notice.duration) + " min. Add it to your calendar if you like.";
    case K::MeetingDeclined: return name + " declined the meeting.";
    case K::BusyReceived: return name + " shared when they're busy.";
    case K::BusyShared: return "Shared your free/busy with " + name + " under your Auto rule.";
    case K::RsvpRecorded: return "Recorded " + name + "'s RSVP.";
    case K::RsvpAcknowledged: return name + " got your RSVP.";
    case K::SplitAccepted: return name + " accepted the split. Nothing was paid automatically.";
    case K::SplitDeclined: return name + " declined the split.";
    case K::SettleAnswered:
      return notice.flag ? name + " marked it paid. No money moved through Ostrel." : name + " said not now.";
    case K::PlaceAnswered: return name + " " + (notice.flag ? "saved" : "skipped") + " the place.";
    case K::TalkDirectly: return name + "'s agent asked to talk directly.";
    case K::Withdrawn: return name + " withdrew the request.";
    case K::Unverified: return "Ignored an agent message from " + name + " that couldn't be verified.";
    case K::AgentOff:
      return name + "'s Ostrel agent tried to reach yours. Your agent is off for " + name + ".";
    case K::PairPaused: return "Paused agent requests with " + name + ": too many today.";
    case K::ThreadExpired: return "An agent request with " + name + " expired.";
    default: return std::nullopt;
  }
}

std::pair<std::string, Tone> choice_label(const OwnerChoice& choice, std::int32_t offset) {
  using K = OwnerChoice::Kind;
  switch (choice.kind) {
    case K::AcceptSlot: return {"Accept " + agents::fmt_time(choice.slot, offset), Tone::Primary};
    case K::Counter: {
      std::size_t n = choice.slots.size();
      return {"Suggest " + std::to_string(n) + " other time" + (n == 1 ? "" : "s"), Tone::Neutral};
    }
    case K::Decline: return {"Decline", Tone::Decline};
    case K::ShareBusy: return {"Share free/busy", Tone::Primary};
    case K::DontShare: return {"Don't share", Tone::Decline};
    case K::RecordRsvp: return {"Record RSVP", Tone::Primary};
    case K::AcceptSplit: return {"Accept split", Tone::Primary};
    case K::Dispute: return {"Dispute line " + std::to_string(choice.item + 1), Tone::Neutral};
    case K::DeclineSplit: return {"Decline split", Tone::Decline};
    case K::ReviseSplit: return {"Send revised split", Tone::Primary};
    case K::Withdraw: return {"Withdraw", Tone::Decline};
    case K::MarkPaid: return {"Mark paid (no money moves)", Tone::Primary};
    case K::NotPaid: return {"Not now", Tone::Decline};
    case K::SavePlace: return {"Save place", Tone::Primary};
    case K::IgnorePlace: return {"Ignore", Tone::Decline};
    case K::ShareName: return {"Agree, share my name", Tone::Primary};
    case K::DeclineIntro: return {"Not now", Tone::Decline};
    case K::TalkDirectly: return {"Talk directly", Tone::Neutral};
    case K::Dismiss: break;
  }
  return {"Dismiss", Tone::Neutral};
}

json::Json needs_you_view(const agents::NeedsYouItem& item, std::int32_t offset) {
  json::Json options = json::Json::array();
  bool primary_taken = false;
  for (std::size_t i = 0; i < item.choices.size(); ++i) {
    auto [label, tone] = choice_label(item.choices[i], offset);
    if (tone == Tone::Primary) {
      if (primary_taken) tone = Tone::Neutral;
      primary_taken = true;
    }
    options.push_back(json::Json{{"index", i}, {"label", label}, {"tone", std::string(tone_text(tone))}});
  }
  bool money = item.category == IntentCategory::SplitExpense || item.category == IntentCategory::SettleUp;
  return json::Json{{"id", item.id},
                    {"peer", item.peer.text()},
                    {"kind", std::string(kind_text(item.category))},
                    {"money", money},
                    {"ping", item.title},
                    {"summary", item.summary},
                    {"disclosure", item.disclosure},
                    {"note", item.note ? json::Json(*item.note) : json::Json(nullptr)},
                    {"options", std::move(options)},
                    {"expiresAt", item.expires_at_ms}};
}

}  // namespace ostrel::ostrel_messages
