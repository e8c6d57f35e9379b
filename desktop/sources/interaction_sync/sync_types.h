// The vocabulary every step of the interaction sync speaks: the three
// sources with their names toward the store and the account, the outcome of
// one run, what a source read gives and how the account answered an upload.
#pragma once

#include <chrono>
#include <expected>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.h"

namespace ostrel::interaction_sync {

using Duration = std::chrono::duration<double>;

// Visited in this order.
inline constexpr std::string_view kSources[] = {"messages", "whatsapp", "instagram"};

// The name of a source toward the store and the account; nothing for a
// source this sync does not know.
std::optional<std::string_view> source_name(std::string_view source);

namespace outcome {
struct NotAllowed {};
struct Interrupted {};
struct Done {
  std::uint64_t rows = 0;
  bool more = false;
};
struct Deferred {
  std::uint64_t rows = 0;
  Duration wait{};
};
struct Paused {
  std::string code;
  Duration wait{};
};
struct Failed {
  std::string code;
};
}  // namespace outcome

using SyncOutcome = std::variant<outcome::NotAllowed, outcome::Interrupted, outcome::Done, outcome::Deferred,
                                 outcome::Paused, outcome::Failed>;

inline constexpr char kNeedsConsent[] = "needs_consent";
inline constexpr char kContactsUnavailable[] = "contacts_unavailable";
inline constexpr char kSourceMissing[] = "source_missing";
inline constexpr char kSourceUnavailable[] = "source_unavailable";

// The code a run leaves in its status and record: that of a pause or a
// failure, nothing otherwise.
std::optional<std::string> outcome_code(const SyncOutcome& outcome);
// For tests and logs: "Done(3, more)", "Failed(offline)".
std::string describe(const SyncOutcome& outcome);

namespace read {
struct Rows {
  json::Json document;
};
struct Wait {
  Duration wait{};
};
struct Finished {
  SyncOutcome outcome;
};
struct Unreadable {
  std::string text;
};
}  // namespace read

using SourceRead = std::variant<read::Rows, read::Wait, read::Finished, read::Unreadable>;

namespace post {
struct Accepted {};
struct UnknownPerson {};
struct RateLimited {
  std::uint64_t seconds = 60;
};
struct NeedsConsent {};
struct Rejected {};
struct Unavailable {};
struct Offline {};
struct AccountChanged {};
}  // namespace post

using PostResult = std::variant<post::Accepted, post::UnknownPerson, post::RateLimited, post::NeedsConsent,
                                post::Rejected, post::Unavailable, post::Offline, post::AccountChanged>;

// An answered write of the account service, or the transport's failure text.
struct WriteAnswer {
  std::uint16_t status = 0;
  std::optional<std::uint64_t> retry_after;
  std::optional<std::string> code;
  bool contact_not_found = false;
};

// How `post` reads an answer of "desktop/interactions".
PostResult classify_post(const std::expected<WriteAnswer, std::string>& answer);

}  // namespace ostrel::interaction_sync
