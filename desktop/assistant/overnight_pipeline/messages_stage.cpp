// The stage of the two local message sources: new rows page by page from
// the stored row number, grouped into threads by peer, each thread judged by
// the local model, and one checkpoint per page. At most 60 threads per
// source and run; only the last 36 hours are read.
#include <map>

#include "desktop/assistant/overnight_pipeline/items.h"
#include "desktop/assistant/overnight_pipeline/run.h"
#include "desktop/assistant/overnight_pipeline/text.h"

namespace ostrel::overnight::pipeline {

namespace {

constexpr std::int64_t kReadWindow = 129'600;
constexpr std::size_t kMaxThreads = 60;
constexpr std::size_t kTranscriptRows = 30;
constexpr std::size_t kMaxTranscriptBytes = 4'000;
constexpr char kFallbackName[] = "a contact";
constexpr char kAccessOffError[] = "ACCESS_OFF";

std::string label(std::string_view source) {
  if (source == "messages") return "iMessage";
  if (source == "whatsapp") return "WhatsApp";
  return "Messages";
}

std::int64_t sent_at(const json::Json& row) {
  const json::Json* value = text::member(row, "sentAt");
  return value == nullptr ? 0 : json_int(*value).value_or(0);
}

std::vector<std::string> transcript(const std::vector<const json::Json*>& rows) {
  std::vector<std::string> lines;
  const std::size_t first = rows.size() > kTranscriptRows ? rows.size() - kTranscriptRows : 0;
  std::size_t bytes = 0;
  for (std::size_t i = first; i < rows.size(); ++i) {
    const json::Json& row = *rows[i];
    const bool owner = text::member_text(row, "direction") == "out";
    std::string line = "[" + clock(sent_at(row)) + "] " + (owner ? "Owner" : "Them") + ": " +
                       text::member_text(row, "text").value_or("");
    bytes += line.size();
    lines.push_back(std::move(line));
  }
  std::size_t dropped = 0;
  while (bytes > kMaxTranscriptBytes && lines.size() - dropped > 1) bytes -= lines[dropped++].size();
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(dropped));
  return lines;
}

std::string thread_name(const std::string& peer, const std::vector<const json::Json*>& rows,
                        const std::map<std::string, std::string>& names) {
  if (auto it = names.find(peer); it != names.end()) return it->second;
  for (const json::Json* row : rows) {
    if (auto title = text::member_text(*row, "title")) return *title;
  }
  return kFallbackName;
}

std::int64_t latest_time(const std::vector<const json::Json*>& rows, std::int64_t now) {
  std::optional<std::int64_t> latest;
  for (const json::Json* row : rows) {
    const json::Json* value = text::member(*row, "sentAt");
    const auto at = value == nullptr ? std::nullopt : json_int(*value);
    if (at && (!latest || *at > *latest)) latest = at;
  }
  return latest.value_or(now);
}

}  // namespace

Awaitable<StopReason> Run::messages(std::string source, std::optional<std::string> cursor) {
  const std::int64_t now = host_.now();
  const std::int64_t window_start = now - kReadWindow;
  std::int64_t after = row_cursor(cursor);
  std::size_t processed = 0;

  while (true) {
    if (host_.cancelled()) co_return kCancelled;
    if (!host_.allowed(source)) {
      co_await note(source, kAccessOff);
      co_return std::nullopt;
    }
    auto page = co_await host_.read_messages(source, after, window_start);
    if (!page) {
      const auto why = page.error() == kAccessOffError ? kAccessOff : kSourceUnavailable;
      co_await note(source, why);
      co_return std::nullopt;
    }

    // std::string orders by bytes, so the threads come in byte order of the peer.
    std::map<std::string, std::vector<const json::Json*>> threads;
    for (const auto& row : page->rows) {
      auto peer = text::member_text(row, "peer");
      const json::Json* body = text::member(row, "text");
      if (peer && body != nullptr && body->is_string()) threads[*peer].push_back(&row);
    }
    std::vector<std::string> peers;
    for (const auto& [peer, rows] : threads) peers.push_back(peer);
    const auto names = co_await host_.names(std::move(peers));

    std::vector<json::Json> items;
    bool complete = true;
    for (const auto& [peer, rows] : threads) {
      if (processed >= kMaxThreads || host_.cancelled()) {
        complete = false;
        break;
      }
      const std::string name = thread_name(peer, rows, names);
      const auto lines = transcript(rows);
      std::string prompt = model::thread_prompt(label(source), name, lines, day_);
      auto verdict = co_await triage(std::move(prompt));
      if (verdict.stop) co_return verdict.stop;

      const std::string key = short_hash({source, peer, day_});
      // Outside times are kept where the store accepts them: never before
      // 2000 and never after the stage began.
      const std::int64_t at = clamp_at(latest_time(rows, now), now);
      std::optional<std::string> person;
      if (name != kFallbackName) person = name;
      if (verdict.answer) {
        items.push_back(triage_item(source, "thread", key, at, person, *verdict.answer));
      } else {
        items.push_back(item(source, "thread", key, "keep", std::to_string(rows.size()) + " new messages", at, person,
                             json::Json::object()));
      }
      ++processed;
    }

    add("messages", page->rows.size());
    add("threads", items.size());
    std::optional<std::string> next;
    if (complete) next = std::to_string(page->cursor);
    auto saved = co_await checkpoint(source, std::move(items), std::move(next), std::nullopt);
    if (!saved) co_return kStorage;

    if (complete) {
      if (page->more && processed < kMaxThreads) {
        after = page->cursor;
        continue;
      }
      co_return std::nullopt;
    }
    if (host_.cancelled()) co_return kCancelled;
    co_await note(source, kThreadCap);
    co_return std::nullopt;
  }
}

}  // namespace ostrel::overnight::pipeline
