// The object the stages of one overnight run share: the run's id and day,
// its host, its statistics counters and the count of failed local-model
// calls in a row; and the stages themselves. Used only from the run's own
// task, so nothing here locks.
//
// Every stage ends with success (no stop word) or a stop word that ends the
// whole run: "cancelled", "storage" or "local_model_unavailable". A stage
// that has nothing, or not everything, to save says why in a note:
// "access_off", "source_unavailable" or "thread_cap".
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "desktop/assistant/overnight_pipeline/model.h"
#include "desktop/assistant/overnight_pipeline/pipeline.h"

namespace ostrel::overnight::pipeline {

inline constexpr std::string_view kSources[] = {"calendar", "messages", "whatsapp", "gmail", "instagram", "photos"};

inline constexpr char kCancelled[] = "cancelled";
inline constexpr char kStorage[] = "storage";
inline constexpr char kModelUnavailable[] = "local_model_unavailable";
inline constexpr char kAccessOff[] = "access_off";
inline constexpr char kSourceUnavailable[] = "source_unavailable";
inline constexpr char kThreadCap[] = "thread_cap";

inline constexpr std::size_t kCheckpointBatch = 150;

using StopReason = std::optional<std::string>;  // none: the stage succeeded
using Saved = std::expected<void, std::string>;

// What one triage call gives: an answer, no answer, or a stop word.
struct TriageOutcome {
  std::optional<model::Triage> answer;
  StopReason stop;
};

class Run {
 public:
  Run(Host& host, std::string id, std::string day) : host_(host), id_(std::move(id)), day_(std::move(day)) {}

  const std::string& id() const { return id_; }
  const std::string& day() const { return day_; }
  Host& host() { return host_; }

  // Adds `count` to the counter `name`, creating it at 0 first.
  void add(std::string_view name, std::uint64_t count);
  const std::map<std::string, std::uint64_t, std::less<>>& counters() const { return counters_; }
  // The counters as an object with integer values.
  json::Json stats() const;

  // Saves items, the new cursor and a note in batches of at most 150 items.
  Awaitable<Saved> checkpoint(std::string source, std::vector<json::Json> items, std::optional<std::string> cursor,
                              std::optional<std::string> note);
  // Saves only a note; a failure is ignored.
  Awaitable<void> note(std::string source, std::string note);
  Awaitable<TriageOutcome> triage(std::string prompt);

  Awaitable<StopReason> calendar();
  Awaitable<StopReason> messages(std::string source, std::optional<std::string> cursor);
  Awaitable<StopReason> gmail(std::optional<std::string> cursor);
  Awaitable<StopReason> instagram();
  Awaitable<StopReason> photos();

  // Composes the digest and cards and sends the completed finish.
  Awaitable<std::expected<Completed, std::string>> finish_completed(bool sync);

  std::uint32_t model_failures() const { return model_failures_; }

 private:
  Host& host_;
  std::string id_;
  std::string day_;
  std::map<std::string, std::uint64_t, std::less<>> counters_;
  std::uint32_t model_failures_ = 0;
};

// "YYYY-MM-DD".
std::string day_text(std::chrono::year_month_day day);

// A cursor read as a signed decimal row number; 0 for anything else.
std::int64_t row_cursor(const std::optional<std::string>& cursor);

// RFC 3339 date-time to Unix seconds, and back in UTC with the suffix Z.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);
std::string rfc3339(std::int64_t seconds);

// The display name of a mail's sender, or none for a bare address.
std::optional<std::string> sender_name(std::string_view from);

}  // namespace ostrel::overnight::pipeline
