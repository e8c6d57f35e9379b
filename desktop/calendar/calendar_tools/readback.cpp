#include "desktop/calendar/calendar_tools/readback.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>

#include <unicode/unistr.h>

#include "core/uuid.h"
#include "desktop/data/action_validation.h"

namespace ostrel::calendar_tools {

using json::Json;

namespace {

const Json& member(const Json& value, const char* key) {
  static const Json missing;
  if (!value.is_object()) return missing;
  auto it = value.find(key);
  return it == value.end() ? missing : *it;
}

std::string trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  auto start = text.find_first_not_of(kBlank);
  if (start == std::string_view::npos) return {};
  auto end = text.find_last_not_of(kBlank);
  return std::string(text.substr(start, end - start + 1));
}

// Trimmed and lower-cased by the Unicode rules.
std::string folded(const Json& value) {
  std::string text = value.is_string() ? trim(value.get_ref<const std::string&>()) : std::string();
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower().toUTF8String(out);
  return out;
}

std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(text.substr(0, at));
}

std::chrono::sys_days as_days(const std::string& day) {
  int y = 0;
  unsigned m = 0, d = 0;
  std::sscanf(day.c_str(), "%d-%u-%u", &y, &m, &d);
  return std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d));
}

}  // namespace

std::optional<std::string> day(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() < 10) return std::nullopt;
  std::string first = text.substr(0, 10);
  if (!ostrel_data::parses_as_date(first)) return std::nullopt;
  return first;
}

bool is_id(const Json& value) { return value.is_string() && uuid::parse(value.get_ref<const std::string&>()); }

std::optional<Json> readback_query(const Json& event) {
  auto from = day(member(event, "event_date"));
  if (!from) return std::nullopt;
  std::string to = *from;
  if (auto end = day(member(event, "end_date"))) {
    auto span = (as_days(*end) - as_days(*from)).count();
    if (span >= 0 && span <= kMaxQueryDays) to = *end;
  }
  const Json& title = member(event, "title");
  if (!title.is_string()) return std::nullopt;
  std::string trimmed = trim(title.get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return Json{{"from", *from},
              {"to", to},
              {"query", first_characters(trimmed, kQueryTitleCharacters)},
              {"limit", kQueryLimit}};
}

boost::asio::awaitable<CallResult> read_events(app::AppHandle app, std::string owner, std::string purpose,
                                               Json event) {
  auto query = readback_query(event);
  if (!query) co_return std::unexpected(std::string(kNothingToCheckText));
  Json params = {{"name", "get_events"}, {"arguments", std::move(*query)}};
  auto read = co_await rpc(std::move(app), std::move(owner), std::move(purpose), "tools/call", std::move(params));
  if (!read) co_return read;
  if (member(*read, "isError") == true) co_return std::unexpected(std::string(kReadBackFailedText));
  co_return payload(*read);
}

std::optional<Json> find_event(const Json& events, const std::optional<std::string>& id, const Json& expected) {
  const Json& candidates = member(events, "events");
  if (!candidates.is_array()) return std::nullopt;
  const bool check_title = expected.is_object() && expected.contains("title");
  const bool check_date = expected.is_object() && expected.contains("event_date");
  const std::string title = check_title ? folded(expected["title"]) : std::string();
  const std::optional<std::string> date = check_date ? day(expected["event_date"]) : std::nullopt;
  for (const auto& candidate : candidates) {
    const Json& candidate_id = member(candidate, "id");
    if (!is_id(candidate_id)) continue;
    if (id && candidate_id.get_ref<const std::string&>() != *id) continue;
    if (check_title && folded(member(candidate, "title")) != title) continue;
    if (check_date && day(member(candidate, "event_date")) != date) continue;
    return candidate;
  }
  return std::nullopt;
}

std::string checked_at_now() {
  auto now = std::chrono::system_clock::now();
  auto since = now.time_since_epoch();
  auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  long long nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
  std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm parts{};
  gmtime_r(&whole, &parts);
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &parts);
  std::string out = base;
  if (nanos != 0) {
    char fraction[32];
    if (nanos % 1'000'000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%03lld", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%06lld", nanos / 1'000);
    } else {
      std::snprintf(fraction, sizeof fraction, ".%09lld", nanos);
    }
    out += fraction;
  }
  return out + "+00:00";
}

Json with_readback(const Json& result, const std::optional<Json>& event, bool adopted) {
  if (!result.is_object()) return result;
  Json copy = result;
  Json readback = {{"verified", event.has_value()}, {"checked_at", checked_at_now()}};
  if (event) {
    readback["adopted"] = adopted;
    readback["event"] = *event;
  }
  copy["readback"] = std::move(readback);
  return copy;
}

bool verified(const Json& result) {
  const Json& readback = member(result, "readback");
  return member(readback, "verified") == true && is_id(member(member(readback, "event"), "id"));
}

}  // namespace ostrel::calendar_tools
