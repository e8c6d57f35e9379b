// Waiting Signal messages as metadata only. signal-cli's `receive` prints one
// JSON object per line; each direct message the owner received or sent
// becomes a communication event (who, when, which way) and nothing of its
// content is kept. Groups, story replies, reactions, deletions, edits,
// view-once and disappearing messages, and session or profile notices never
// become events. A line that cannot be read, or that reports an exception,
// only marks the batch as possibly incomplete.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace ostrel::signal {

inline constexpr std::size_t kMaxReceiveLines = 500;
inline constexpr std::int64_t kWindowSeconds = 2'592'000;
inline constexpr std::size_t kMaxNameCharacters = 160;
inline constexpr char kBatchTooLargeText[] = "Signal receive batch exceeds the supported limit";
inline constexpr char kUnsupportedReceiveText[] = "Unsupported Signal receive format; no metadata could be projected";

struct CommunicationEvent {
  std::string id;    // SHA-256 of "peer:timestamp-ms:sent", lower-case hex
  std::string peer;  // a phone number, or "signal:" and the account id
  std::string name;
  std::int64_t at = 0;  // Unix seconds
  bool sent = false;

  json::Json to_json() const;
};

struct Projection {
  std::vector<CommunicationEvent> events;
  bool partial = false;
};

// The peer of a phone number ("+" and digits, 8 to 16 bytes) or, failing
// that, of an account id in any UUID notation.
std::optional<std::string> peer(const std::optional<std::string>& number, const std::optional<std::string>& id);

// The events of one `receive` output, in line order, `now` in Unix seconds.
std::expected<Projection, std::string> project(std::string_view output, std::int64_t now);

}  // namespace ostrel::signal
