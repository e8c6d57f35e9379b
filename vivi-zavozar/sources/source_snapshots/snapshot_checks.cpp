#include "sources/source_snapshots/snapshot_checks.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include "protocol/schema.h"
#include "store/values.h"
#include "text/text_rules.h"

namespace ostrel::worker::source_snapshots {

namespace {

using json::Json;

const schema::Type& snapshot_type() {
  using namespace schema;
  using schema::text;  // not the namespace of the text rules
  static const TypeRef day = record("Day", {
      required("day", text()),
      required("in", boolean()),
      required("out", boolean()),
      optional("firstInAt", i64()),
      optional("firstOutAt", i64()),
  });
  static const TypeRef peer = record("Peer", {
      required("peer", text()),
      required("name", text()),
      required("lastAt", i64()),
      optional("lastFromMe", boolean()),
      required("sent", u64()),
      required("received", u64()),
      optional("lastInboundAt", i64()),
      optional("lastOutboundAt", i64()),
      optional("days", array_of(day)),
  });
  static const TypeRef snapshot = record("Snapshot", {
      optional("schemaVersion", u32()),
      required("source", text()),
      required("checkedAt", i64()),
      required("windowDays", u32()),
      required("partial", boolean()),
      required("rows", array_of(peer)),
      optional("coverage", text()),
  });
  return *snapshot;
}

const std::string& text_of(const Json& value) { return value.get_ref<const std::string&>(); }

std::optional<std::int64_t> time_of(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<std::int64_t>();
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// `YYYY-MM-DD` with a month of 01 to 12 and a day of 01 to 31.
bool day_text(const std::string& day) {
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!digit(day[i])) return false;
  }
  int month = (day[5] - '0') * 10 + (day[6] - '0');
  int day_of_month = (day[8] - '0') * 10 + (day[9] - '0');
  return month >= 1 && month <= 12 && day_of_month >= 1 && day_of_month <= 31;
}

struct Window {
  std::int64_t start;
  std::int64_t end;
  bool holds(std::int64_t t) const { return t > 0 && t >= start && t <= end; }
};

// The version-2 days of a row.
bool valid_days(const Json& row, const Window& window) {
  const auto& days = row.at("days");
  if (days.is_null() || days.empty() || days.size() > kMaxDays) return false;
  const auto last_in = time_of(row.at("lastInboundAt"));
  const auto last_out = time_of(row.at("lastOutboundAt"));
  const std::string* previous = nullptr;
  for (const auto& day : days) {
    const auto& name = text_of(day.at("day"));
    if (!day_text(name)) return false;
    if (previous != nullptr && !(name < *previous)) return false;
    previous = &name;
    const bool in = day.at("in").get<bool>();
    const bool out = day.at("out").get<bool>();
    const auto first_in = time_of(day.at("firstInAt"));
    const auto first_out = time_of(day.at("firstOutAt"));
    if (!in && !out) return false;
    if (first_in.has_value() != in || first_out.has_value() != out) return false;
    if (first_in && (!window.holds(*first_in) || !last_in || *first_in > *last_in)) return false;
    if (first_out && (!window.holds(*first_out) || !last_out || *first_out > *last_out)) return false;
  }
  return true;
}

bool valid_row(const Json& row, std::uint32_t version, const Window& window, std::set<std::string>& peers) {
  const auto& peer = text_of(row.at("peer"));
  if (peer.empty() || peer.size() > kMaxPeerBytes || peer.find('\0') != std::string::npos) return false;
  const auto name_chars = text::char_count(text_of(row.at("name")));
  if (!name_chars || *name_chars > kMaxNameChars) return false;
  if (!peers.insert(peer).second) return false;
  const auto last_at = row.at("lastAt").get<std::int64_t>();
  if (!window.holds(last_at)) return false;
  if (row.at("sent").get<std::uint64_t>() > kMaxCount || row.at("received").get<std::uint64_t>() > kMaxCount) return false;

  const auto last_in = time_of(row.at("lastInboundAt"));
  const auto last_out = time_of(row.at("lastOutboundAt"));
  if (version == 1) return !last_in && !last_out && row.at("days").is_null();
  if (!last_in && !last_out) return false;
  for (const auto& last : {last_in, last_out}) {
    if (last && (!window.holds(*last) || *last > last_at)) return false;
  }
  return valid_days(row, window);
}

// An optional member is left out when absent.
void optional_member(json::OrderedWriter& writer, const char* key, const Json& value) {
  if (!value.is_null()) writer.member(key, value);
}

// The kept text: members in the record's own order, absent optional members
// left out, and a day's two first times always written.
std::string body_text(const Json& snapshot) {
  std::string out;
  json::OrderedWriter writer(out);
  writer.begin_object();
  optional_member(writer, "schemaVersion", snapshot.at("schemaVersion"));
  for (const char* key : {"source", "checkedAt", "windowDays", "partial"}) writer.member(key, snapshot.at(key));
  writer.key("rows").begin_array();
  for (const auto& row : snapshot.at("rows")) {
    writer.begin_object();
    for (const char* key : {"peer", "name", "lastAt"}) writer.member(key, row.at(key));
    optional_member(writer, "lastFromMe", row.at("lastFromMe"));
    for (const char* key : {"sent", "received"}) writer.member(key, row.at(key));
    optional_member(writer, "lastInboundAt", row.at("lastInboundAt"));
    optional_member(writer, "lastOutboundAt", row.at("lastOutboundAt"));
    if (const auto& days = row.at("days"); !days.is_null()) {
      writer.key("days").begin_array();
      for (const auto& day : days) {
        writer.begin_object();
        for (const char* key : {"day", "in", "out", "firstInAt", "firstOutAt"}) writer.member(key, day.at(key));
        writer.end_object();
      }
      writer.end_array();
    }
    writer.end_object();
  }
  writer.end_array();
  optional_member(writer, "coverage", snapshot.at("coverage"));
  writer.end_object();
  return out;
}

}  // namespace

bool source_allowed(std::string_view source) {
  static constexpr std::array<std::string_view, 5> kSources = {"messages", "whatsapp", "telegram", "signal", "instagram"};
  return std::find(kSources.begin(), kSources.end(), source) != kSources.end();
}

bool instagram_row_ok(const Json& row) {
  const auto& days = row.at("days");
  if (days.is_null() || days.size() != 1) return false;
  const auto& name = text_of(row.at("name"));
  if (name.empty() || name.size() > kMaxInstagramNameBytes ||
      !std::all_of(name.begin(), name.end(), [](char c) {
        return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_';
      })) {
    return false;
  }
  const auto& peer = text_of(row.at("peer"));
  if (peer.size() > kMaxInstagramPeerBytes || !std::all_of(peer.begin(), peer.end(), digit)) return false;

  const auto& day = days.at(0);
  const auto last_in = time_of(row.at("lastInboundAt"));
  const auto last_out = time_of(row.at("lastOutboundAt"));
  const auto sent = row.at("sent").get<std::uint64_t>();
  const auto received = row.at("received").get<std::uint64_t>();
  const bool in = day.at("in").get<bool>();
  const bool out = day.at("out").get<bool>();
  std::optional<std::int64_t> only;
  if (last_in && !last_out) {
    if (received != 1 || sent != 0 || !in || out || time_of(day.at("firstInAt")) != last_in) return false;
    only = last_in;
  } else if (last_out && !last_in) {
    if (sent != 1 || received != 0 || !out || in || time_of(day.at("firstOutAt")) != last_out) return false;
    only = last_out;
  } else {
    return false;
  }
  return row.at("lastAt").get<std::int64_t>() == *only;
}

Result<CheckedSnapshot> checked_snapshot(const Json& value) {
  auto snapshot = schema::decode(snapshot_type(), value);
  if (!snapshot) return std::unexpected(Error::InvalidPage);
  const auto& s = *snapshot;
  const std::uint32_t version = s.at("schemaVersion").is_null() ? 1 : s.at("schemaVersion").get<std::uint32_t>();
  const auto& source = text_of(s.at("source"));
  const auto checked_at = s.at("checkedAt").get<std::int64_t>();
  if (version != 1 && version != 2) return std::unexpected(Error::InvalidPage);
  if (!source_allowed(source)) return std::unexpected(Error::InvalidPage);
  if (checked_at <= 0 || s.at("windowDays").get<std::uint64_t>() != kWindowDays) return std::unexpected(Error::InvalidPage);
  if (s.at("rows").size() > kMaxRows) return std::unexpected(Error::InvalidPage);
  if (const auto& coverage = s.at("coverage"); !coverage.is_null() && text_of(coverage).size() > kMaxCoverageBytes) {
    return std::unexpected(Error::InvalidPage);
  }

  const Window window{checked_at - kWindowSeconds, checked_at};
  const bool instagram = source == "instagram";
  std::set<std::string> peers;
  for (const auto& row : s.at("rows")) {
    if (!valid_row(row, version, window, peers)) return std::unexpected(Error::InvalidPage);
    if (instagram && !instagram_row_ok(row)) return std::unexpected(Error::InvalidPage);
  }
  if (instagram && version != 2) return std::unexpected(Error::InvalidPage);

  std::string body = body_text(s);
  if (body.size() > kMaxStoredJsonBytes) return std::unexpected(Error::InvalidPage);
  return CheckedSnapshot{source, checked_at, std::move(body)};
}

}  // namespace ostrel::worker::source_snapshots
