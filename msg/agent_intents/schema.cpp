#include "msg/agent_intents/schema.h"

#include <algorithm>
#include <array>

#include "msg/agent_intents/text.h"

namespace ostrel::msg::agent_intents {

namespace {

template <typename E>
Decoded<E> get_enum(Reader& reader, std::uint8_t count) {
  auto byte = reader.u8();
  if (!byte) return std::unexpected(byte.error());
  if (*byte == 0 || *byte > count) return std::unexpected(DecodeError::tag(*byte));
  return static_cast<E>(*byte - 1);
}

template <typename E>
void put_enum(Writer& writer, E value) {
  writer.u8(static_cast<std::uint8_t>(static_cast<std::uint8_t>(value) + 1));
}

template <typename T>
Decoded<T> checked(T value, Check failed) {
  if (failed) return std::unexpected(DecodeError::invalid(*failed));
  return value;
}

Decoded<std::uint64_t> get_u64(Reader& reader) { return reader.u64(); }

void put_u64s(Writer& writer, const std::vector<std::uint64_t>& values) {
  writer.count(values.size());
  for (auto v : values) writer.u64(v);
}

void put_opt_str(Writer& writer, const std::optional<std::string>& text) {
  writer.flag(text.has_value());
  if (text) writer.str(*text);
}

Decoded<std::optional<std::string>> get_opt_str(Reader& reader, std::size_t limit, std::string_view label) {
  return reader.opt<std::string>([&](Reader& r) -> Decoded<std::string> {
    auto text = r.str(limit, label);
    if (!text) return std::unexpected(text.error());
    return std::string(*text);
  });
}

// 1 to 5 strictly ascending quarter-hour starts.
bool good_slots(const std::vector<std::uint64_t>& slots) {
  if (slots.empty() || slots.size() > MeetingProposal::kMaxSlots) return false;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i] % kQuarterHourMs != 0) return false;
    if (i > 0 && slots[i - 1] >= slots[i]) return false;
  }
  return true;
}

bool good_window(const Interval& window, std::uint64_t step) {
  return window.start < window.end && window.end - window.start <= kMaxWindowMs && window.start % step == 0 &&
         window.end % step == 0;
}

bool good_granularity(std::uint16_t minutes) { return minutes == 30 || minutes == 60; }

Decoded<Currency> get_currency(Reader& reader) {
  auto code = reader.take(3);
  if (!code) return std::unexpected(code.error());
  auto currency = Currency::parse(std::string_view(reinterpret_cast<const char*>(code->data()), 3));
  if (!currency) return std::unexpected(DecodeError::invalid("currency"));
  return std::move(*currency);
}

void put_currency(Writer& writer, const Currency& currency) { writer.raw(view(currency.code())); }

struct CurrencyInfo {
  std::string_view code;
  int exponent;
};

constexpr std::array<CurrencyInfo, 24> kCurrencies = {{
    {"AUD", 2}, {"BRL", 2}, {"CAD", 2}, {"CHF", 2}, {"CNY", 2}, {"DKK", 2}, {"EUR", 2}, {"GBP", 2},
    {"HKD", 2}, {"IDR", 2}, {"INR", 2}, {"JPY", 0}, {"KRW", 0}, {"MYR", 2}, {"NOK", 2}, {"NZD", 2},
    {"PHP", 2}, {"SEK", 2}, {"SGD", 2}, {"THB", 2}, {"TWD", 2}, {"USD", 2}, {"VND", 0}, {"ZAR", 2},
}};

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool printable_ascii(char c) { return c >= '!' && c <= '~'; }

bool valid_place_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return ascii_letter(c) || ascii_digit(c) || c == '-' || c == '.' || c == ':' || c == '_';
  });
}

bool valid_email(std::string_view email) {
  if (email.size() > 128) return false;
  if (!std::all_of(email.begin(), email.end(), printable_ascii)) return false;
  if (looks_like_url(email)) return false;
  auto at = email.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  auto domain = email.substr(at + 1);
  return !domain.empty() && domain.find('.') != std::string_view::npos && domain.find('@') == std::string_view::npos &&
         domain.front() != '.';
}

bool valid_phone(std::string_view phone) {
  if (phone.empty() || phone.size() > 20) return false;
  std::size_t digits = 0;
  for (std::size_t i = 0; i < phone.size(); ++i) {
    char c = phone[i];
    if (ascii_digit(c)) {
      ++digits;
    } else if (!(c == ' ' || c == '-' || (c == '+' && i == 0))) {
      return false;
    }
  }
  return digits >= 5 && digits <= 15 && phone.front() != ' ' && phone.back() != ' ';
}

}  // namespace

std::string_view category_name(IntentCategory category) {
  static constexpr std::array<std::string_view, kCategories> kNames = {
      "ProposeMeeting", "ShareAvailability", "Rsvp", "SplitExpense", "SettleUp", "SharePlace", "IntroduceContact"};
  return kNames[static_cast<std::size_t>(category)];
}

// --- Interval, Currency ------------------------------------------------------

Decoded<Interval> Interval::get(Reader& reader) {
  auto start = reader.u64();
  if (!start) return std::unexpected(start.error());
  auto end = reader.u64();
  if (!end) return std::unexpected(end.error());
  return Interval{*start, *end};
}

void Interval::put(Writer& writer) const {
  writer.u64(start);
  writer.u64(end);
}

std::optional<Currency> Currency::parse(std::string_view text) {
  for (const auto& info : kCurrencies) {
    if (info.code == text) return Currency(text);
  }
  return std::nullopt;
}

int Currency::exponent() const {
  for (const auto& info : kCurrencies) {
    if (info.code == code_) return info.exponent;
  }
  return 2;
}

std::string Currency::format(std::uint64_t amount) const {
  std::string out = code_ + " ";
  int e = exponent();
  if (e == 0) return out + std::to_string(amount);
  std::uint64_t unit = 1;
  for (int i = 0; i < e; ++i) unit *= 10;
  std::string minor = std::to_string(amount % unit);
  minor.insert(0, static_cast<std::size_t>(e) - std::min<std::size_t>(minor.size(), static_cast<std::size_t>(e)), '0');
  return out + std::to_string(amount / unit) + "." + minor;
}

// --- meetings --------------------------------------------------------------

Check MeetingProposal::validate() const {
  if (duration < 15 || duration > 480 || duration % 15 != 0) return "duration";
  if (!good_window(window, kQuarterHourMs)) return "window";
  if (!good_slots(slots)) return "slots";
  const std::uint64_t length = std::uint64_t{duration} * kMinuteMs;
  for (auto slot : slots) {
    if (slot < window.start || slot > UINT64_MAX - length || slot + length > window.end) return "slot outside window";
  }
  if (area_hint && !safe_text(*area_hint, 64, false)) return "area hint";
  if (!valid_tz(tz)) return "time zone";
  return std::nullopt;
}

Decoded<MeetingProposal> MeetingProposal::get(Reader& reader) {
  auto purpose = get_enum<MeetingPurpose>(reader, 6);
  if (!purpose) return std::unexpected(purpose.error());
  auto duration = reader.u16();
  if (!duration) return std::unexpected(duration.error());
  auto window = Interval::get(reader);
  if (!window) return std::unexpected(window.error());
  auto slots = reader.list<std::uint64_t>(kMaxSlots, "slots", get_u64);
  if (!slots) return std::unexpected(slots.error());
  auto hint = get_opt_text(reader, 64, "area hint", false);
  if (!hint) return std::unexpected(hint.error());
  auto tz = reader.str(64, "time zone");
  if (!tz) return std::unexpected(tz.error());
  MeetingProposal out{*purpose, *duration, *window, std::move(*slots), std::move(*hint), std::string(*tz)};
  auto failed = out.validate();
  return checked(std::move(out), failed);
}

void MeetingProposal::put(Writer& writer) const {
  put_enum(writer, purpose);
  writer.u16(duration);
  window.put(writer);
  put_u64s(writer, slots);
  put_opt_str(writer, area_hint);
  writer.str(tz);
}

Check MeetingReply::validate() const {
  switch (kind) {
    case Kind::Accept: return slot % kQuarterHourMs == 0 ? Check{} : Check{"slot"};
    case Kind::Counter: return good_slots(slots) ? Check{} : Check{"slots"};
    case Kind::Decline: return std::nullopt;
  }
  return std::nullopt;
}

Decoded<MeetingReply> MeetingReply::get(Reader& reader) {
  auto kind = get_enum<Kind>(reader, 3);
  if (!kind) return std::unexpected(kind.error());
  MeetingReply out{*kind, 0, {}};
  if (*kind == Kind::Accept) {
    auto slot = reader.u64();
    if (!slot) return std::unexpected(slot.error());
    out.slot = *slot;
  } else if (*kind == Kind::Counter) {
    auto slots = reader.list<std::uint64_t>(MeetingProposal::kMaxSlots, "slots", get_u64);
    if (!slots) return std::unexpected(slots.error());
    out.slots = std::move(*slots);
  }
  auto failed = out.validate();
  return checked(std::move(out), failed);
}

void MeetingReply::put(Writer& writer) const {
  put_enum(writer, kind);
  if (kind == Kind::Accept) writer.u64(slot);
  if (kind == Kind::Counter) put_u64s(writer, slots);
}

// --- free/busy ----------------------------------------------------------------

Check AvailabilityRequest::validate() const {
  if (!good_granularity(granularity)) return "granularity";
  if (!good_window(window, granularity * kMinuteMs)) return "window";
  if (!valid_tz(tz)) return "time zone";
  return std::nullopt;
}

Decoded<AvailabilityRequest> AvailabilityRequest::get(Reader& reader) {
  auto window = Interval::get(reader);
  if (!window) return std::unexpected(window.error());
  auto granularity = reader.u16();
  if (!granularity) return std::unexpected(granularity.error());
  auto tz = reader.str(64, "time zone");
  if (!tz) return std::unexpected(tz.error());
  AvailabilityRequest out{*window, *granularity, std::string(*tz)};
  auto failed = out.validate();
  return checked(std::move(out), failed);
}

void AvailabilityRequest::put(Writer& writer) const {
  window.put(writer);
  writer.u16(granularity);
  writer.str(tz);
}

Check Availability::validate() const {
  if (!good_granularity(granularity)) return "granularity";
  const std::uint64_t step = granularity * kMinuteMs;
  if (!good_window(window, step)) return "window";
  if (busy_blocks.size() > kMaxBlocks) return "busy blocks";
  for (const auto& block : busy_blocks) {
    if (block.start < window.start || block.start >= block.end || block.end > window.end || block.start % step != 0 ||
        block.end % step != 0) {
      return "busy block";
    }
  }
  for (std::size_t i = 1; i < busy_blocks.size(); ++i) {
    if (busy_blocks[i - 1].end >= busy_blocks[i].start) return "busy order";
  }
  return std::nullopt;
}

Decoded<Availability> Availability::get(Reader& reader) {
  auto window = Interval::get(reader);
  if (!window) return std::unexpected(window.error());
  auto granularity = reader.u16();
  if (!granularity) return std::unexpected(granularity.error());
  auto blocks = reader.list<Interval>(kMaxBlocks, "busy blocks", Interval::get);
  if (!blocks) return std::unexpected(blocks.error());
  Availability out{*window, *granularity, std::move(*blocks)};
  auto failed = out.validate();
  return checked(std::move(out), failed);
}

void Availability::put(Writer& writer) const {
  window.put(writer);
  writer.u16(granularity);
  writer.list(busy_blocks);
}

// --- RSVP -----------------------------------------------------------------

Check Rsvp::validate() const {
  if (plus > kMaxPlus || (plus != 0 && response != RsvpResponse::Yes)) return "plus";
  return std::nullopt;
}

Decoded<Rsvp> Rsvp::get(Reader& reader) {
  auto ref = reader.array<16>();
  if (!ref) return std::unexpected(ref.error());
  auto response = get_enum<RsvpResponse>(reader, 3);
  if (!response) return std::unexpected(response.error());
  auto plus = reader.u8();
  if (!plus) return std::unexpected(plus.error());
  Rsvp out{*ref, *response, *plus};
  auto failed = out.validate();
  return checked(out, failed);
}

void Rsvp::put(Writer& writer) const {
  writer.raw(event_ref);
  put_enum(writer, response);
  writer.u8(plus);
}

// --- expenses -----------------------------------------------------------------

Decoded<Share> Share::get(Reader& reader) {
  auto handle = Handle::get(reader);
  if (!handle) return std::unexpected(handle.error());
  auto amount = reader.u64();
  if (!amount) return std::unexpected(amount.error());
  return Share{std::move(*handle), *amount};
}

void Share::put(Writer& writer) const {
  handle.put(writer);
  writer.u64(amount);
}

Decoded<Item> Item::get(Reader& reader) {
  auto label = reader.str(4 * kMaxLabelChars, "item label");
  if (!label) return std::unexpected(label.error());
  if (!safe_text(*label, kMaxLabelChars, false)) return std::unexpected(DecodeError::invalid("item label"));
  auto amount = reader.u64();
  if (!amount) return std::unexpected(amount.error());
  return Item{std::string(*label), *amount};
}

void Item::put(Writer& writer) const {
  writer.str(label);
  writer.u64(amount);
}

Check ExpenseSplit::validate() const {
  if (total < 1 || total > kMaxAmount) return "total";
  if (day > kMaxDay) return "day";
  if (shares.empty() || shares.size() > kMaxShares) return "shares";
  std::vector<const Handle*> handles;
  handles.reserve(shares.size());
  for (const auto& share : shares) handles.push_back(&share.handle);
  std::sort(handles.begin(), handles.end(), [](const Handle* a, const Handle* b) { return a->text() < b->text(); });
  for (std::size_t i = 1; i < handles.size(); ++i) {
    if (*handles[i - 1] == *handles[i]) return "duplicate share";
  }
  std::uint64_t sum = 0;
  for (const auto& share : shares) {
    if (share.amount > UINT64_MAX - sum) return "shares do not sum to the total";
    sum += share.amount;
  }
  if (sum != total) return "shares do not sum to the total";
  if (items.size() > kMaxItems) return "items";
  for (const auto& item : items) {
    if (item.amount == 0 || !safe_text(item.label, Item::kMaxLabelChars, false)) return "item";
  }
  if (!items.empty()) {
    sum = 0;
    for (const auto& item : items) {
      if (item.amount > UINT64_MAX - sum) return "items do not sum to the total";
      sum += item.amount;
    }
    if (sum != total) return "items do not sum to the total";
  }
  return std::nullopt;
}

std::optional<std::uint64_t> ExpenseSplit::share_of(const Handle& handle) const {
  for (const auto& share : shares) {
    if (share.handle == handle) return share.amount;
  }
  return std::nullopt;
}

Decoded<ExpenseSplit> ExpenseSplit::get(Reader& reader) {
  auto currency = get_currency(reader);
  if (!currency) return std::unexpected(currency.error());
  auto total = reader.u64();
  if (!total) return std::unexpected(total.error());
  auto payer = Handle::get(reader);
  if (!payer) return std::unexpected(payer.error());
  auto day = reader.u32();
  if (!day) return std::unexpected(day.error());
  auto shares = reader.list<Share>(kMaxShares, "shares", Share::get);
  if (!shares) return std::unexpected(shares.error());
  auto items = reader.list<Item>(kMaxItems, "items", Item::get);
  if (!items) return std::unexpected(items.error());
  ExpenseSplit out{std::move(*currency), *total, std::move(*payer), *day, std::move(*shares), std::move(*items)};
  auto failed = out.validate();
  return checked(std::move(out), failed);
}

void ExpenseSplit::put(Writer& writer) const {
  put_currency(writer, currency);
  writer.u64(total);
  payer.put(writer);
  writer.u32(day);
  writer.list(shares);
  writer.list(items);
}

Decoded<ExpenseReply> ExpenseReply::get(Reader& reader) {
  auto kind = get_enum<Kind>(reader, 3);
  if (!kind) return std::unexpected(kind.error());
  ExpenseReply out{*kind, 0, 0};
  if (*kind == Kind::Dispute) {
    auto item = reader.u8();
    if (!item) return std::unexpected(item.error());
    if (*item > kMaxItem) return std::unexpected(DecodeError::invalid("item"));
    auto reason = get_enum<std::uint8_t>(reader, kDisputeReasons);
    if (!reason) return std::unexpected(reason.error());
    out.item = *item;
    out.reason = *reason;
  }
  return out;
}

void ExpenseReply::put(Writer& writer) const {
  put_enum(writer, kind);
  if (kind == Kind::Dispute) {
    writer.u8(item);
    writer.u8(static_cast<std::uint8_t>(reason + 1));
  }
}

Check SettleUp::validate() const {
  if (amount < 1 || amount > kMaxAmount) return "amount";
  return std::nullopt;
}

Decoded<SettleUp> SettleUp::get(Reader& reader) {
  auto currency = get_currency(reader);
  if (!currency) return std::unexpected(currency.error());
  auto amount = reader.u64();
  if (!amount) return std::unexpected(amount.error());
  auto method = get_enum<std::uint8_t>(reader, kSettleMethods);
  if (!method) return std::unexpected(method.error());
  SettleUp out{std::move(*currency), *amount, *method};
  auto failed = out.validate();
  return checked(std::move(out), failed);
}

void SettleUp::put(Writer& writer) const {
  put_currency(writer, currency);
  writer.u64(amount);
  writer.u8(static_cast<std::uint8_t>(method + 1));
}

// --- places, cards --------------------------------------------------------------

Check PlaceShare::validate() const {
  if (!valid_place_id(place_id)) return "place id";
  if (!safe_text(name, 80, false)) return "place name";
  if (url && !valid_place_url(*url)) return "place url";
  return std::nullopt;
}

Decoded<PlaceShare> PlaceShare::get(Reader& reader) {
  auto id = reader.str(64, "place id");
  if (!id) return std::unexpected(id.error());
  auto name = reader.str(320, "place name");
  if (!name) return std::unexpected(name.error());
  auto reason = get_enum<PlaceReason>(reader, 3);
  if (!reason) return std::unexpected(reason.error());
  auto url = get_opt_str(reader, 256, "place url");
  if (!url) return std::unexpected(url.error());
  PlaceShare out{std::string(*id), std::string(*name), *reason, std::move(*url)};
  auto failed = out.validate();
  return checked(std::move(out), failed);
}

void PlaceShare::put(Writer& writer) const {
  writer.str(place_id);
  writer.str(name);
  put_enum(writer, reason);
  put_opt_str(writer, url);
}

Check ContactCard::validate() const {
  if (name && !safe_text(*name, 64, false)) return "card name";
  if (email && !valid_email(*email)) return "card email";
  if (phone && !valid_phone(*phone)) return "card phone";
  return std::nullopt;
}

ContactCard ContactCard::restricted(bool keep_name, bool keep_email, bool keep_phone) const {
  return ContactCard{handle, keep_name ? name : std::nullopt, keep_email ? email : std::nullopt,
                     keep_phone ? phone : std::nullopt};
}

Decoded<ContactCard> ContactCard::get(Reader& reader) {
  auto handle = Handle::get(reader);
  if (!handle) return std::unexpected(handle.error());
  auto name = get_opt_str(reader, 256, "card name");
  if (!name) return std::unexpected(name.error());
  auto email = get_opt_str(reader, 128, "card email");
  if (!email) return std::unexpected(email.error());
  auto phone = get_opt_str(reader, 20, "card phone");
  if (!phone) return std::unexpected(phone.error());
  ContactCard out{std::move(*handle), std::move(*name), std::move(*email), std::move(*phone)};
  auto failed = out.validate();
  return checked(std::move(out), failed);
}

void ContactCard::put(Writer& writer) const {
  handle.put(writer);
  put_opt_str(writer, name);
  put_opt_str(writer, email);
  put_opt_str(writer, phone);
}

// --- Payload ----------------------------------------------------------------

IntentKind Payload::kind() const {
  struct Visit {
    IntentKind operator()(const MeetingProposal&) const { return IntentKind::ProposeMeeting; }
    IntentKind operator()(const MeetingReply& r) const {
      switch (r.kind) {
        case MeetingReply::Kind::Accept: return IntentKind::MeetingAccept;
        case MeetingReply::Kind::Counter: return IntentKind::MeetingCounter;
        case MeetingReply::Kind::Decline: break;
      }
      return IntentKind::MeetingDecline;
    }
    IntentKind operator()(const AvailabilityRequest&) const { return IntentKind::ShareAvailability; }
    IntentKind operator()(const Availability&) const { return IntentKind::Availability; }
    IntentKind operator()(const Rsvp&) const { return IntentKind::Rsvp; }
    IntentKind operator()(const RsvpAck&) const { return IntentKind::RsvpAck; }
    IntentKind operator()(const ExpenseSplit&) const { return IntentKind::SplitExpense; }
    IntentKind operator()(const ExpenseReply& r) const {
      switch (r.kind) {
        case ExpenseReply::Kind::Accept: return IntentKind::ExpenseAccept;
        case ExpenseReply::Kind::Dispute: return IntentKind::ExpenseDispute;
        case ExpenseReply::Kind::Decline: break;
      }
      return IntentKind::ExpenseDecline;
    }
    IntentKind operator()(const SettleUp&) const { return IntentKind::SettleUp; }
    IntentKind operator()(const SettleReply&) const { return IntentKind::SettleReply; }
    IntentKind operator()(const PlaceShare&) const { return IntentKind::SharePlace; }
    IntentKind operator()(const PlaceReply&) const { return IntentKind::PlaceReply; }
    IntentKind operator()(const IntroduceContact&) const { return IntentKind::IntroduceContact; }
    IntentKind operator()(const IntroReply&) const { return IntentKind::IntroReply; }
    IntentKind operator()(const IntroComplete&) const { return IntentKind::IntroComplete; }
    IntentKind operator()(const IntroClosed&) const { return IntentKind::IntroClosed; }
    IntentKind operator()(const NeedsHuman&) const { return IntentKind::NeedsHuman; }
    IntentKind operator()(const Cancel&) const { return IntentKind::Cancel; }
  };
  return std::visit(Visit{}, value);
}

Check Payload::validate() const {
  if (auto p = as<MeetingProposal>()) return p->validate();
  if (auto p = as<MeetingReply>()) return p->validate();
  if (auto p = as<AvailabilityRequest>()) return p->validate();
  if (auto p = as<Availability>()) return p->validate();
  if (auto p = as<Rsvp>()) return p->validate();
  if (auto p = as<ExpenseSplit>()) return p->validate();
  if (auto p = as<SettleUp>()) return p->validate();
  if (auto p = as<PlaceShare>()) return p->validate();
  if (auto p = as<IntroReply>(); p && p->card) return p->card->validate();
  if (auto p = as<IntroComplete>()) return p->card.validate();
  return std::nullopt;
}

namespace {

void card_fields(const ContactCard& card, std::vector<std::string_view>& out) {
  out.push_back("card.handle");
  if (card.name) out.push_back("card.name");
  if (card.email) out.push_back("card.email");
  if (card.phone) out.push_back("card.phone");
}

}  // namespace

std::vector<std::string_view> Payload::disclosed_fields() const {
  std::vector<std::string_view> out;
  if (auto p = as<MeetingProposal>()) {
    out = {"purpose", "duration", "window", "slots", "tz"};
    if (p->area_hint) out.push_back("area_hint");
  } else if (auto p = as<MeetingReply>()) {
    if (p->kind == MeetingReply::Kind::Accept) out = {"slot"};
    if (p->kind == MeetingReply::Kind::Counter) out = {"slots"};
  } else if (as<AvailabilityRequest>()) {
    out = {"window", "granularity", "tz"};
  } else if (as<Availability>()) {
    out = {"window", "granularity", "busy_blocks"};
  } else if (as<Rsvp>()) {
    out = {"event_ref", "response", "plus"};
  } else if (as<RsvpAck>()) {
    out = {"event_ref"};
  } else if (auto p = as<ExpenseSplit>()) {
    out = {"currency", "total", "payer", "day", "shares"};
    if (!p->items.empty()) out.push_back("items");
  } else if (auto p = as<ExpenseReply>()) {
    if (p->kind == ExpenseReply::Kind::Dispute) out = {"item", "reason"};
  } else if (as<SettleUp>()) {
    out = {"currency", "amount", "method"};
  } else if (auto p = as<PlaceShare>()) {
    out = {"place_id", "name", "reason"};
    if (p->url) out.push_back("url");
  } else if (as<IntroduceContact>() || as<NeedsHuman>()) {
    out = {"reason"};
  } else if (auto p = as<IntroReply>(); p && p->card) {
    card_fields(*p->card, out);
  } else if (auto p = as<IntroComplete>()) {
    card_fields(p->card, out);
  }
  return out;
}

Decoded<Payload> Payload::get(Reader& reader) {
  auto tag = reader.u8();
  if (!tag) return std::unexpected(tag.error());
  auto wrap = [](auto decoded) -> Decoded<Payload> {
    if (!decoded) return std::unexpected(decoded.error());
    return Payload(std::move(*decoded));
  };
  auto id16 = [&]() { return reader.array<16>(); };
  switch (*tag) {
    case 1: return wrap(MeetingProposal::get(reader));
    case 2: return wrap(MeetingReply::get(reader));
    case 3: return wrap(AvailabilityRequest::get(reader));
    case 4: return wrap(Availability::get(reader));
    case 5: return wrap(Rsvp::get(reader));
    case 6: {
      auto ref = id16();
      if (!ref) return std::unexpected(ref.error());
      return Payload(RsvpAck{*ref});
    }
    case 7: return wrap(ExpenseSplit::get(reader));
    case 8: return wrap(ExpenseReply::get(reader));
    case 9: return wrap(SettleUp::get(reader));
    case 10: {
      auto paid = reader.flag();
      if (!paid) return std::unexpected(paid.error());
      return Payload(SettleReply{*paid});
    }
    case 11: return wrap(PlaceShare::get(reader));
    case 12: {
      auto saved = reader.flag();
      if (!saved) return std::unexpected(saved.error());
      return Payload(PlaceReply{*saved});
    }
    case 13: {
      auto intro = id16();
      if (!intro) return std::unexpected(intro.error());
      auto reason = get_enum<IntroReason>(reader, 4);
      if (!reason) return std::unexpected(reason.error());
      return Payload(IntroduceContact{*intro, *reason});
    }
    case 14: {
      auto intro = id16();
      if (!intro) return std::unexpected(intro.error());
      auto answer = reader.u8();
      if (!answer) return std::unexpected(answer.error());
      if (*answer == 2) return Payload(IntroReply{*intro, std::nullopt});
      if (*answer != 1) return std::unexpected(DecodeError::tag(*answer));
      auto card = ContactCard::get(reader);
      if (!card) return std::unexpected(card.error());
      return Payload(IntroReply{*intro, std::move(*card)});
    }
    case 15: {
      auto intro = id16();
      if (!intro) return std::unexpected(intro.error());
      auto card = ContactCard::get(reader);
      if (!card) return std::unexpected(card.error());
      return Payload(IntroComplete{*intro, std::move(*card)});
    }
    case 16: {
      auto intro = id16();
      if (!intro) return std::unexpected(intro.error());
      return Payload(IntroClosed{*intro});
    }
    case 17: {
      auto reason = get_enum<std::uint8_t>(reader, kNeedsHumanReasons);
      if (!reason) return std::unexpected(reason.error());
      return Payload(NeedsHuman{*reason});
    }
    case 18: return Payload(Cancel{});
    default: return std::unexpected(DecodeError::tag(*tag));
  }
}

namespace {

struct PutRecord {
  Writer& w;
  void operator()(const RsvpAck& r) const { w.raw(r.event_ref); }
  void operator()(const SettleReply& r) const { w.flag(r.paid); }
  void operator()(const PlaceReply& r) const { w.flag(r.saved); }
  void operator()(const IntroduceContact& r) const {
    w.raw(r.intro);
    put_enum(w, r.reason);
  }
  void operator()(const IntroReply& r) const {
    w.raw(r.intro);
    w.u8(r.card ? 1 : 2);
    if (r.card) r.card->put(w);
  }
  void operator()(const IntroComplete& r) const {
    w.raw(r.intro);
    r.card.put(w);
  }
  void operator()(const IntroClosed& r) const { w.raw(r.intro); }
  void operator()(const NeedsHuman& r) const { w.u8(static_cast<std::uint8_t>(r.reason + 1)); }
  void operator()(const Cancel&) const {}
  template <typename T>
  void operator()(const T& record) const { record.put(w); }
};

}  // namespace

void Payload::put(Writer& writer) const {
  writer.u8(static_cast<std::uint8_t>(value.index() + 1));
  std::visit(PutRecord{writer}, value);
}

// --- time zones, place addresses ---------------------------------------------

bool valid_tz(std::string_view text) {
  if (text == "UTC") return true;
  if (text.empty() || text.size() > 64 || text.find('/') == std::string_view::npos) return false;
  static constexpr std::array<std::string_view, 11> kAreas = {"Etc",    "Asia",    "Africa",  "Arctic",
                                                              "Europe", "Indian",  "America", "Pacific",
                                                              "Atlantic", "Australia", "Antarctica"};
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  while (true) {
    auto slash = text.find('/', from);
    parts.push_back(text.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from));
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  if (parts.size() < 2 || parts.size() > 3) return false;
  if (std::find(kAreas.begin(), kAreas.end(), parts[0]) == kAreas.end()) return false;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    auto part = parts[i];
    if (part.empty() || !ascii_letter(part.front())) return false;
    for (char c : part) {
      if (!(ascii_letter(c) || ascii_digit(c) || c == '+' || c == '-' || c == '_')) return false;
    }
  }
  return true;
}

bool valid_place_url(std::string_view text) {
  constexpr std::string_view kScheme = "https://";
  if (!text.starts_with(kScheme) || text.size() > 256) return false;
  for (char c : text) {
    if (!printable_ascii(c)) return false;
    if (c == '@' || c == '`' || c == '\\' || c == '"' || c == '<' || c == '>') return false;
  }
  auto rest = text.substr(kScheme.size());
  auto host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.empty() || host.find('.') == std::string_view::npos) return false;
  return std::all_of(host.begin(), host.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || ascii_digit(c) || c == '-' || c == '.'; });
}

}  // namespace ostrel::msg::agent_intents
