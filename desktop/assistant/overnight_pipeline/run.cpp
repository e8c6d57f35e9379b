#include "desktop/assistant/overnight_pipeline/run.h"

#include <cstdio>
#include <limits>

#include "desktop/assistant/overnight_pipeline/text.h"

namespace ostrel::overnight::pipeline {

namespace {

bool switched_off(const RunSettings& settings, std::string_view source) {
  auto it = settings.sources.find(source);
  return it != settings.sources.end() && !it->second;
}

std::optional<std::string> stored_cursor(const json::Json& cursors, std::string_view source) {
  const json::Json* entry = text::member(cursors, source);
  if (entry == nullptr) return std::nullopt;
  return text::member_text(*entry, "cursor");
}

Awaitable<StopReason> visit(Run& run, std::string_view source, std::optional<std::string> cursor) {
  if (source == "calendar") co_return co_await run.calendar();
  if (source == "messages" || source == "whatsapp") co_return co_await run.messages(std::string(source), cursor);
  if (source == "gmail") co_return co_await run.gmail(cursor);
  if (source == "instagram") co_return co_await run.instagram();
  co_return co_await run.photos();
}

bool digits(std::string_view text, std::size_t from, std::size_t count) {
  if (from + count > text.size()) return false;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

int number(std::string_view text, std::size_t from, std::size_t count) {
  int value = 0;
  for (std::size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

}  // namespace

Awaitable<std::expected<Outcome, std::string>> run(Host& host, RunSettings settings, std::string run_id,
                                                   std::string trigger) {
  json::Json begin = {{"command", "overnight_begin"}, {"run", run_id}, {"trigger", trigger}, {"now", host.now()}};
  auto begun = co_await host.store(std::move(begin));
  if (!begun) co_return std::unexpected(begun.error());
  const json::Json* run_record = text::member(*begun, "run");
  auto id = run_record == nullptr ? std::nullopt : text::member_text(*run_record, "id");
  if (!id) co_return std::unexpected(std::string(kInvalidRunText));
  const json::Json* cursors_value = text::member(*begun, "cursors");
  const json::Json cursors = cursors_value == nullptr ? json::Json::object() : *cursors_value;

  Run run(host, *id, day_text(host.today()));
  StopReason stop;
  for (std::string_view source : kSources) {
    if (host.cancelled()) {
      stop = kCancelled;
      break;
    }
    if (switched_off(settings, source)) continue;
    if (!host.allowed(source)) {
      co_await run.note(std::string(source), kAccessOff);
      continue;
    }
    auto cursor = stored_cursor(cursors, source);
    stop = co_await visit(run, source, std::move(cursor));
    if (stop) break;
  }

  if (!stop) {
    auto completed = co_await run.finish_completed(settings.sync_digest);
    if (!completed) co_return std::unexpected(completed.error());
    co_return Outcome(std::move(*completed));
  }
  const bool cancelled = *stop == kCancelled;
  json::Json finish = {{"command", "overnight_finish"},
                       {"run", run.id()},
                       {"state", cancelled ? "cancelled" : "failed"},
                       {"reason", *stop},
                       {"stats", run.stats()},
                       {"digest", nullptr},
                       {"sync", false},
                       {"now", host.now()}};
  auto finished = co_await host.store(std::move(finish));
  if (!finished) co_return std::unexpected(finished.error());
  if (cancelled) co_return Outcome(Cancelled{});
  co_return Outcome(Failed{*stop});
}

void Run::add(std::string_view name, std::uint64_t count) {
  auto it = counters_.find(name);
  if (it == counters_.end()) it = counters_.emplace(std::string(name), 0).first;
  it->second += count;
}

json::Json Run::stats() const {
  json::Json out = json::Json::object();
  for (const auto& [name, count] : counters_) out[name] = count;
  return out;
}

Awaitable<Saved> Run::checkpoint(std::string source, std::vector<json::Json> items, std::optional<std::string> cursor,
                                 std::optional<std::string> note) {
  std::size_t start = 0;
  do {
    const std::size_t end = std::min(items.size(), start + kCheckpointBatch);
    json::Json batch = json::Json::array();
    for (std::size_t i = start; i < end; ++i) batch.push_back(std::move(items[i]));
    json::Json action = {{"command", "overnight_checkpoint"},
                         {"run", id_},
                         {"source", source},
                         {"cursor", cursor ? json::Json(*cursor) : json::Json(nullptr)},
                         {"items", std::move(batch)},
                         {"note", note ? json::Json(*note) : json::Json(nullptr)},
                         {"now", host_.now()}};
    auto saved = co_await host_.store(std::move(action));
    if (!saved) co_return std::unexpected(saved.error());
    start = end;
  } while (start < items.size());
  co_return Saved();
}

Awaitable<void> Run::note(std::string source, std::string note) {
  std::optional<std::string> word = std::move(note);
  // Only the note is lost when this fails; the run goes on.
  std::vector<json::Json> nothing;
  co_await checkpoint(std::move(source), std::move(nothing), std::nullopt, std::move(word));
}

Awaitable<TriageOutcome> Run::triage(std::string prompt) {
  add("modelCalls", 1);
  auto reply = co_await host_.local(std::move(prompt));
  if (reply && !reply->tool_calls) {
    model_failures_ = 0;
    co_return TriageOutcome{model::parse_triage(reply->text), std::nullopt};
  }
  if (host_.cancelled()) co_return TriageOutcome{std::nullopt, kCancelled};
  ++model_failures_;
  if (model_failures_ >= 2) co_return TriageOutcome{std::nullopt, kModelUnavailable};
  co_return TriageOutcome{};
}

std::string day_text(std::chrono::year_month_day day) {
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                static_cast<unsigned>(day.day()));
  return out;
}

std::int64_t row_cursor(const std::optional<std::string>& cursor) {
  if (!cursor || cursor->empty()) return 0;
  std::string_view text = *cursor;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  // Accumulated negatively so that the smallest value still fits.
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const int digit = c - '0';
    if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return 0;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == std::numeric_limits<std::int64_t>::min()) return 0;
  return -value;
}

std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  if (text.size() < 20 || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !digits(text, 11, 2) ||
      text[13] != ':' || !digits(text, 14, 2) || text[16] != ':' || !digits(text, 17, 2)) {
    return std::nullopt;
  }
  const auto day = model::parse_day(text.substr(0, 10));
  const int hour = number(text, 11, 2);
  const int minute = number(text, 14, 2);
  const int second = number(text, 17, 2);
  if (!day || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::size_t i = 19;
  if (i < text.size() && text[i] == '.') {
    ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == start) return std::nullopt;
  }
  std::int64_t offset = 0;
  if (i < text.size() && (text[i] == 'Z' || text[i] == 'z')) {
    ++i;
  } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (!digits(text, i + 1, 2) || i + 3 >= text.size() || text[i + 3] != ':' || !digits(text, i + 4, 2)) {
      return std::nullopt;
    }
    const int hours = number(text, i + 1, 2);
    const int minutes = number(text, i + 4, 2);
    if (hours > 23 || minutes > 59) return std::nullopt;
    offset = (hours * 60 + minutes) * 60 * (text[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days(*day).time_since_epoch().count();
  return days * 86'400 + hour * 3'600 + minute * 60 + second - offset;
}

std::string rfc3339(std::int64_t seconds) {
  const std::int64_t days = seconds >= 0 ? seconds / 86'400 : -((-seconds + 86'399) / 86'400);
  const std::int64_t rest = seconds - days * 86'400;
  const std::chrono::year_month_day day{std::chrono::sys_days{std::chrono::days{days}}};
  char out[40];
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()), static_cast<int>(rest / 3'600),
                static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return out;
}

}  // namespace ostrel::overnight::pipeline
