#include "calendar/invitations/invitation_plan.h"

#include "core/crypto.h"
#include "text/text_rules.h"

namespace ostrel::worker {

namespace {

constexpr std::size_t kMaxMessageTextBytes = 2000;
constexpr std::size_t kMinPhoneBytes = 8;

bool exact_keys(const json::Json& value, std::initializer_list<const char*> keys) {
  if (!value.is_object() || value.size() != keys.size()) return false;
  for (const char* key : keys) {
    if (!value.contains(key)) return false;
  }
  return true;
}

std::optional<InvitationGuest> guest_from_json(const json::Json& value) {
  if (!exact_keys(value, {"person_id", "peer", "text", "followup_text"})) return std::nullopt;
  for (const auto& [key, member] : value.items()) {
    if (!member.is_string()) return std::nullopt;
  }
  return InvitationGuest{value.at("person_id").get<std::string>(), value.at("peer").get<std::string>(),
                         value.at("text").get<std::string>(), value.at("followup_text").get<std::string>()};
}

}  // namespace

std::optional<InvitationPlan> InvitationPlan::from_json(const json::Json& value) {
  if (!exact_keys(value, {"event_id", "followup_after_hours", "guests"})) return std::nullopt;
  const auto& event_id = value.at("event_id");
  const auto& hours = value.at("followup_after_hours");
  const auto& guests = value.at("guests");
  if (!event_id.is_string() || !hours.is_number_integer() || !guests.is_array()) return std::nullopt;
  if (!hours.is_number_unsigned() || hours.get<std::uint64_t>() > UINT32_MAX) return std::nullopt;
  InvitationPlan plan{event_id.get<std::string>(), static_cast<std::uint32_t>(hours.get<std::uint64_t>()), {}};
  for (const auto& guest : guests) {
    auto decoded = guest_from_json(guest);
    if (!decoded) return std::nullopt;
    plan.guests.push_back(std::move(*decoded));
  }
  return plan;
}

std::string InvitationPlan::body() const {
  std::string out;
  json::OrderedWriter writer(out);
  writer.begin_object()
      .text_member("event_id", event_id)
      .integer_member("followup_after_hours", followup_after_hours)
      .key("guests")
      .begin_array();
  for (const auto& guest : guests) {
    writer.begin_object()
        .text_member("person_id", guest.person_id)
        .text_member("peer", guest.peer)
        .text_member("text", guest.text)
        .text_member("followup_text", guest.followup_text)
        .end_object();
  }
  writer.end_array().end_object();
  return out;
}

std::optional<std::string> contact_key(std::string_view peer) {
  if (peer.size() >= kMinPhoneBytes && peer[0] == '+' && text::ascii_digits(peer.substr(1))) {
    return "phone:" + std::string(peer);
  }
  auto points = text::code_points(peer);
  if (!points || peer.find('@') == std::string_view::npos) return std::nullopt;
  for (char32_t c : *points) {
    if (text::unicode_space(c)) return std::nullopt;
  }
  auto lower = text::unicode_lower(peer);
  if (!lower) return std::nullopt;
  return "email:" + *lower;
}

bool message_text_ok(std::string_view text) {
  if (text.size() > kMaxMessageTextBytes || text.find('\0') != std::string_view::npos) return false;
  auto trimmed = text::trim_unicode_space(text);
  return trimmed && !trimmed->empty();
}

std::string message_id(std::string_view a, std::string_view b, std::string_view c) {
  std::string array = json::dump(json::Json::array({std::string(a), std::string(b), std::string(c)}));
  auto digest = crypto::sha256(crypto::as_bytes(array));
  std::string hex = to_hex(ByteView(digest.data(), 16));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

}  // namespace ostrel::worker
