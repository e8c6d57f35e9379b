// The checks a source snapshot passes before the store keeps it, directly or
// as the payload of an ingestion job, and the one text form it is kept in.
//
// A snapshot summarises one message source over the 30 days up to its
// `checkedAt`: per conversation partner the last exchange and the counts
// sent and received, and in version 2 the days with their first times in
// each direction. An Instagram snapshot holds only rows that each describe
// exactly one message. A snapshot that fails any check is refused whole with
// `InvalidPage`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "store/error.h"

namespace ostrel::worker::source_snapshots {

inline constexpr std::int64_t kWindowSeconds = 2'592'000;
inline constexpr std::uint64_t kWindowDays = 30;
inline constexpr std::size_t kMaxRows = 200;
inline constexpr std::size_t kMaxCoverageBytes = 2'000;
inline constexpr std::size_t kMaxPeerBytes = 320;
inline constexpr std::size_t kMaxNameChars = 160;
inline constexpr std::uint64_t kMaxCount = 100'000;
inline constexpr std::size_t kMaxDays = 30;
inline constexpr std::size_t kMaxInstagramNameBytes = 30;
inline constexpr std::size_t kMaxInstagramPeerBytes = 80;

struct CheckedSnapshot {
  std::string source;
  std::int64_t checked_at = 0;
  std::string body;  // the kept text, members in the record's own order
};

// `messages`, `whatsapp`, `telegram`, `signal` or `instagram`.
bool source_allowed(std::string_view source);

// Reads and checks a request's snapshot value and writes its kept text.
Result<CheckedSnapshot> checked_snapshot(const json::Json& value);

// An Instagram row (as read by `checked_snapshot`) that stands for exactly
// one message, inbound or outbound.
bool instagram_row_ok(const json::Json& row);

}  // namespace ostrel::worker::source_snapshots
