#include "replies/message_outbox/message_draft.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "text/text_rules.h"

namespace ostrel::worker {

namespace {

constexpr std::size_t kIdBytes = 36;
constexpr std::size_t kMaxPeerBytes = 320;
constexpr std::size_t kMaxRouteBytes = 512;
constexpr std::size_t kMaxTextBytes = 8000;
constexpr std::array<std::string_view, 5> kSources = {"messages", "whatsapp", "telegram", "signal", "instagram"};

bool id_shape(std::string_view id) {
  if (id.size() != kIdBytes) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-')) return false;
  }
  return true;
}

}  // namespace

std::optional<MessageDraft> MessageDraft::from_json(const json::Json& given) {
  static constexpr std::array<const char*, 6> kFields = {"id", "source", "peer", "route", "text", "created_at"};
  static constexpr std::array<const char*, 5> kTextKeys = {"id", "source", "peer", "route", "text"};
  // The array form holds the six values in field order.
  json::Json named;
  if (given.is_array()) {
    if (given.size() != kFields.size()) return std::nullopt;
    named = json::Json::object();
    for (std::size_t i = 0; i < kFields.size(); ++i) named[kFields[i]] = given[i];
  }
  const json::Json& value = given.is_array() ? named : given;
  if (!value.is_object() || value.size() != 6) return std::nullopt;
  for (const char* key : kTextKeys) {
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
  }
  auto created = value.find("created_at");
  if (created == value.end() || !(created->is_number_integer())) return std::nullopt;
  if (created->is_number_unsigned() && created->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  auto text_of = [&](const char* key) { return value.at(key).get<std::string>(); };
  return MessageDraft{text_of("id"), text_of("source"), text_of("peer"), text_of("route"), text_of("text"),
                      created->get<std::int64_t>()};
}

bool MessageDraft::valid() const {
  if (!id_shape(id) || std::find(kSources.begin(), kSources.end(), source) == kSources.end()) return false;
  if (peer.empty() || peer.size() > kMaxPeerBytes || route.size() > kMaxRouteBytes) return false;
  if (text.size() > kMaxTextBytes || text.find('\0') != std::string::npos) return false;
  auto trimmed = text::trim_unicode_space(text);
  return trimmed && !trimmed->empty() && created_at > 0;
}

std::string MessageDraft::stored_form() const {
  std::string out;
  json::OrderedWriter(out)
      .begin_object()
      .text_member("id", id)
      .text_member("source", source)
      .text_member("peer", peer)
      .text_member("route", route)
      .text_member("text", text)
      .integer_member("created_at", created_at)
      .end_object();
  return out;
}

json::Json MessageDraft::to_json() const {
  return json::Json{{"id", id}, {"source", source}, {"peer", peer}, {"route", route}, {"text", text}, {"created_at", created_at}};
}

}  // namespace ostrel::worker
