#include "desktop/assistant/overnight_pipeline/items.h"

#include <algorithm>
#include <ctime>
#include <limits>

#include "core/crypto.h"
#include "desktop/assistant/overnight_pipeline/redact.h"
#include "desktop/assistant/overnight_pipeline/text.h"

namespace ostrel::overnight::pipeline {

namespace {

constexpr std::size_t kHashChars = 20;
constexpr std::size_t kMaxSummaryChars = 380;
constexpr std::size_t kMaxPersonChars = 120;
constexpr std::size_t kMaxSyncSummaryChars = 400;
constexpr std::size_t kMaxBriefingChars = 1200;
constexpr std::size_t kMaxSectionLines = 25;
constexpr std::size_t kEventTimeChars = 5;
constexpr std::int64_t kInboundWindow = 86'400;

struct Section {
  const char* title;
  std::vector<std::string_view> sources;
};

const Section kSections[] = {
    {"Messages", {"messages", "whatsapp", "instagram"}},
    {"Email", {"gmail"}},
    {"Coming up", {"calendar"}},
    {"Photos", {"photos"}},
};

bool verdict_is(const json::Json& item, std::string_view verdict) {
  auto value = text::member_text(item, "verdict");
  return value && *value == verdict;
}

json::Json copied_or_null(const json::Json& object, std::string_view key) {
  const json::Json* value = text::member(object, key);
  return value == nullptr ? json::Json(nullptr) : *value;
}

}  // namespace

std::string short_hash(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) joined += part;
  return crypto::sha256_hex(joined).substr(0, kHashChars);
}

json::Json item(std::string_view source, std::string_view kind, std::string_view key, std::string_view verdict,
                std::string_view summary, std::int64_t at, const std::optional<std::string>& person,
                json::Json flags) {
  json::Json out = json::Json::object();
  out["key"] = std::string(key);
  out["source"] = std::string(source);
  out["kind"] = std::string(kind);
  out["verdict"] = std::string(verdict);
  out["summary"] = redact::line(summary, kMaxSummaryChars);
  out["at"] = at;
  out["person"] = person ? json::Json(redact::line(*person, kMaxPersonChars)) : json::Json(nullptr);
  out["flags"] = std::move(flags);
  return out;
}

json::Json triage_item(std::string_view source, std::string_view kind, std::string_view key, std::int64_t at,
                       const std::optional<std::string>& person, const model::Triage& triage) {
  const bool keep = triage.verdict == "keep";
  json::Json flags = json::Json::object();
  flags["followUp"] = keep && triage.follow_up;
  flags["replyOwed"] = triage.reply_owed;
  flags["deadline"] = keep && triage.deadline ? json::Json(*triage.deadline) : json::Json(nullptr);
  return item(source, kind, key, triage.verdict, keep ? triage.summary : std::string(), at, person,
              std::move(flags));
}

std::optional<json::Json> event_item(const json::Json& row, std::int64_t now) {
  auto id = text::member_text(row, "id");
  auto title = text::member_text(row, "title");
  auto date = text::member_text(row, "event_date");
  if (!id || !title || !date) return std::nullopt;
  const std::string_view headline = text::trim(*title);
  if (headline.empty()) return std::nullopt;
  // The store keys an item by 1 to 100 bytes without control characters and
  // takes a deadline only in the day's shape; one odd row must not fail the
  // checkpoint of the whole week.
  if (id->empty() || text::has_control(*id) || !model::valid_day(*date)) return std::nullopt;
  const std::string key = text::first_bytes(*id, kMaxItemKeyBytes);
  if (key.empty()) return std::nullopt;

  std::string summary(headline);
  summary += " \u00B7 ";
  summary += *date;
  if (auto time = text::member_text(row, "event_time")) {
    summary += ' ';
    summary += text::first_chars(*time, kEventTimeChars);
  }
  json::Json flags = json::Json::object();
  flags["deadline"] = *date;
  return item("calendar", "event", key, "keep", summary, now, std::nullopt, std::move(flags));
}

std::string clock(std::int64_t seconds) {
  if (seconds < std::numeric_limits<std::time_t>::min() || seconds > std::numeric_limits<std::time_t>::max()) {
    return "";
  }
  const std::time_t at = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&at, &local) == nullptr) return "";
  char out[8];
  if (std::strftime(out, sizeof out, "%H:%M", &local) == 0) return "";
  return out;
}

std::int64_t clamp_at(std::int64_t at, std::int64_t now) {
  return std::clamp(at, kEarliestItemTime, std::max(now, kEarliestItemTime));
}

std::optional<std::int64_t> json_int(const json::Json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

void sort_items(std::vector<json::Json>& items) {
  auto at = [](const json::Json& item) -> std::optional<std::int64_t> {
    const json::Json* value = text::member(item, "at");
    return value == nullptr ? std::nullopt : json_int(*value);
  };
  std::stable_sort(items.begin(), items.end(), [&](const json::Json& a, const json::Json& b) {
    const auto x = at(a);
    const auto y = at(b);
    if (x && y) return *x > *y;
    return x.has_value() && !y.has_value();
  });
}

std::vector<json::Json> kept_items(const std::vector<json::Json>& items) {
  std::vector<json::Json> kept;
  for (const auto& entry : items) {
    if (kept.size() >= kMaxKeptItems) break;
    if (verdict_is(entry, "keep")) kept.push_back(entry);
  }
  return kept;
}

std::vector<json::Json> set_aside_items(const std::vector<json::Json>& items) {
  std::vector<json::Json> aside;
  for (const auto& entry : items) {
    if (verdict_is(entry, "keep")) continue;
    json::Json copy = entry;
    if (copy.is_object()) {
      copy["summary"] = "";
      copy["person"] = nullptr;
    }
    aside.push_back(std::move(copy));
  }
  return aside;
}

std::vector<json::Json> reply_threads(const json::Json& reply_list,
                                      const std::function<bool(std::string_view)>& allowed) {
  std::vector<json::Json> threads;
  const json::Json* items = text::member(reply_list, "items");
  if (items == nullptr || !items->is_array()) return threads;
  for (const auto& thread : *items) {
    const json::Json* snooze = text::member(thread, "snoozeUntil");
    if (snooze != nullptr && !snooze->is_null()) continue;
    auto source = text::member_text(thread, "source");
    if (!source || (*source != "messages" && *source != "whatsapp" && *source != "instagram")) continue;
    if (!allowed(*source)) continue;
    threads.push_back(thread);
  }
  return threads;
}

std::vector<std::string> briefing_lines(const std::vector<json::Json>& kept) {
  std::vector<std::string> lines;
  for (const auto& entry : kept) {
    if (lines.size() >= kMaxBriefingLines) break;
    const std::string summary = text::member_text(entry, "summary").value_or("");
    if (auto person = text::member_text(entry, "person")) {
      lines.push_back(*person + ": " + summary);
    } else {
      lines.push_back(summary);
    }
  }
  return lines;
}

json::Json sync_item(const json::Json& entry) {
  json::Json out = json::Json::object();
  out["source"] = copied_or_null(entry, "source");
  out["kind"] = copied_or_null(entry, "kind");
  out["person"] = copied_or_null(entry, "person");
  out["at"] = copied_or_null(entry, "at");
  out["summary"] = redact::line(text::member_text(entry, "summary").value_or(""), kMaxSyncSummaryChars);
  return out;
}

std::optional<json::Json> content_messages(const json::Json& part) {
  auto text = text::member_text(part, "text");
  if (!text) return std::nullopt;
  auto parsed = json::Json::parse(*text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  const json::Json* messages = text::member(parsed, "messages");
  if (messages == nullptr || !messages->is_array()) return std::nullopt;
  return parsed;
}

std::optional<std::string> recent_inbound_name(const json::Json& row, std::int64_t now) {
  const json::Json* last = text::member(row, "lastInboundAt");
  if (last == nullptr) return std::nullopt;
  const auto at = json_int(*last);
  if (!at) return std::nullopt;
  // A time in the future passes; the subtraction must not overflow.
  if (*at < now && static_cast<__int128>(now) - *at > kInboundWindow) return std::nullopt;
  return text::member_text(row, "name");
}

std::string compose(std::string_view day, const std::vector<json::Json>& items, const std::vector<json::Json>& cards,
                    const std::optional<std::string>& briefing) {
  std::string out = "# Overnight digest \u00B7 ";
  out += day;
  out += '\n';
  if (briefing && !text::trim(*briefing).empty()) {
    out += '\n';
    out += redact::line(*briefing, kMaxBriefingChars);
    out += '\n';
  }
  for (const auto& section : kSections) {
    std::vector<const json::Json*> entries;
    for (const auto& entry : items) {
      if (!verdict_is(entry, "keep")) continue;
      const std::string source = text::member_text(entry, "source").value_or("");
      if (std::find(section.sources.begin(), section.sources.end(), source) != section.sources.end()) {
        entries.push_back(&entry);
      }
    }
    if (entries.empty()) continue;
    out += "\n## ";
    out += section.title;
    out += '\n';
    for (std::size_t i = 0; i < entries.size() && i < kMaxSectionLines; ++i) {
      const std::string summary = text::member_text(*entries[i], "summary").value_or("");
      if (auto person = text::member_text(*entries[i], "person")) {
        out += "- **" + *person + "** \u2014 " + summary + '\n';
      } else {
        out += "- " + summary + '\n';
      }
    }
  }
  std::size_t sensitive = 0;
  std::size_t junk = 0;
  for (const auto& entry : items) {
    sensitive += verdict_is(entry, "sensitive") ? 1 : 0;
    junk += verdict_is(entry, "junk") ? 1 : 0;
  }
  if (sensitive + junk > 0) {
    out += "\n_Kept private: " + std::to_string(sensitive) + " sensitive \u00B7 Filtered out: " +
           std::to_string(junk) + " automated or promotional_\n";
  }
  if (!cards.empty()) {
    out += "\n## Ready when you are\n";
    std::size_t number = 1;
    for (const auto& card : cards) {
      out += std::to_string(number++) + ". **" + text::member_text(card, "title").value_or("") + "** \u2014 " +
             text::member_text(card, "reason").value_or("") + '\n';
    }
    out += "\nNothing is sent automatically.\n";
  }
  return out;
}

}  // namespace ostrel::overnight::pipeline
