#include "desktop/sources/reply_sync/reply_flush.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "desktop/account/owner_guard.h"
#include "desktop/account/transports.h"
#include "desktop/sources/interaction_sync/records_link.h"
#include "desktop/sources/interaction_sync/source_sync.h"

namespace ostrel::reply_sync {

using interaction_sync::Driver;
using interaction_sync::Task;
using json::Json;

namespace {

constexpr std::int64_t kNotFoundDelay = 21'600;
constexpr std::int64_t kRejectedCap = 86'400;
constexpr std::int64_t kRateLimitCap = 3'600;

// What to record for one answer: the outcome word and, for "failed", the
// delay; nothing to stop the flush without recording.
struct Step {
  std::string word;
  std::optional<std::int64_t> delay;
};

std::optional<std::int64_t> int64_of(const Json& row, const char* name) {
  if (!row.is_object()) return std::nullopt;
  auto it = row.find(name);
  if (it == row.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return it->get<std::int64_t>();
}

std::optional<Step> step_for(const std::expected<interaction_sync::WriteAnswer, std::string>& answer, bool snooze,
                             std::int64_t base) {
  if (!answer) {
    const std::string& text = answer.error();
    if (text == ostrel_account::kInteractionGrantRequired || text == ostrel_account::kAccountChangedText) {
      return std::nullopt;
    }
    return Step{"failed", base};  // unavailable or offline alike
  }
  auto verdict = interaction_sync::records::reply_classify(answer->status, answer->retry_after, answer->code);
  switch (verdict.verdict) {
    case ReplyVerdict::Sent: return Step{snooze ? "snoozed" : "synced", std::nullopt};
    case ReplyVerdict::Resolved: return Step{verdict.reason, std::nullopt};
    case ReplyVerdict::Dropped: return Step{snooze ? "snoozed" : "dropped", std::nullopt};
    case ReplyVerdict::NotFound:
      return snooze ? Step{"snoozed", std::nullopt} : Step{"failed", kNotFoundDelay};
    case ReplyVerdict::RateLimited:
      return Step{"failed", std::int64_t(std::clamp<std::uint64_t>(verdict.retry_after, 1, kRateLimitCap))};
    case ReplyVerdict::Unauthorized: return std::nullopt;
    case ReplyVerdict::Rejected:
      return snooze ? Step{"snoozed", std::nullopt} : Step{"failed", std::min(8 * base, kRejectedCap)};
    case ReplyVerdict::ServerError: return Step{"failed", base};
  }
  return Step{"failed", base};
}

Task<void> apply_cloud_states(Driver& driver, std::string_view name) {
  auto answer = co_await driver.reply_states(std::string(name));
  if (!answer || !answer->is_object()) co_return;
  Json limited = Json::object();
  if (auto replies = answer->find("replies"); replies != answer->end() && replies->is_array()) {
    Json first = Json::array();
    for (std::size_t i = 0; i < replies->size() && i < kMaxCloudEntries; ++i) first.push_back((*replies)[i]);
    limited["replies"] = std::move(first);
  }
  auto states = interaction_sync::records::cloud_states(limited, name);
  if (states.empty() || !driver.live()) co_return;
  Json command{{"command", "apply_reply_states"}, {"source", name}, {"states", Json(states)}, {"now", driver.now()}};
  (void)co_await driver.store(std::move(command));
}

}  // namespace

Task<void> flush(Driver& driver, std::string_view source, std::string_view name) {
  auto usable = [&] { return driver.live() && driver.allowed(source); };
  if (!usable()) co_return;
  co_await apply_cloud_states(driver, name);

  int posted = 0;
  for (;;) {
    if (!usable() || posted >= kMaxPosts) co_return;
    Json command = Json{{"command", "due_replies"}, {"source", name}, {"now", driver.now()}};
    auto due = co_await driver.store(std::move(command));
    if (!due) co_return;
    Json rows = Json::array();
    if (due->is_object()) {
      if (auto it = due->find("rows"); it != due->end() && it->is_array()) rows = *it;
    }
    if (rows.empty()) co_return;
    for (const auto& row : rows) {
      if (!usable() || posted >= kMaxPosts) co_return;
      auto thread = row.is_object() ? row.find("threadId") : Json::const_iterator();
      auto version = int64_of(row, "version");
      if (!row.is_object() || thread == row.end() || !thread->is_string() || !version) co_return;
      std::string thread_id = thread->get<std::string>();
      auto body = interaction_sync::records::reply_wire(row);
      if (!body) {
        (void)co_await interaction_sync::finish_reply(driver, thread_id, *version, "dropped", std::nullopt);
        continue;
      }
      ++posted;
      std::int64_t attempts = std::max<std::int64_t>(int64_of(row, "attempts").value_or(0), 0);
      auto answer = co_await driver.post_reply(std::move(*body));
      auto op = row.find("op");
      bool snooze = op != row.end() && op->is_string() && *op == "snooze";
      auto step = step_for(answer, snooze, interaction_sync::backoff_base(attempts));
      if (!step) co_return;
      std::optional<std::int64_t> retry_at;
      if (step->delay) retry_at = driver.now() + *step->delay;
      (void)co_await interaction_sync::finish_reply(driver, thread_id, *version, step->word, retry_at);
      if (step->word == "failed") co_return;
    }
  }
}

}  // namespace ostrel::reply_sync
