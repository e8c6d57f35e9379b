// The records of pending-reply sync: which conversations of a source
// document may wait for the owner's reply, the request body of one queued
// operation, how the account service's answer to it is read, and the
// account's own list turned into state records for the local store.
//
// Observations, matched: {"peer","personId","lastInboundAt","lastOutboundAt",
// "key"?}; unmatched: {"peer","label","lastInboundAt","lastOutboundAt",
// "key"?}. Conversations that can never need a reply (no-reply senders,
// Messages short codes and sender names, the service's own number) are left
// out unless they belong to a person. Everything here is pure and never
// fails; input that does not fit is left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace ostrel::reply_sync {

inline constexpr std::size_t kMaxObservedRows = 200;
inline constexpr std::size_t kMaxPeerBytes = 320;
inline constexpr std::size_t kMaxLabelChars = 120;
inline constexpr std::size_t kMaxCloudItems = 500;
inline constexpr std::uint64_t kDefaultRateLimitSeconds = 60;

// What became of one posted operation. The flush and the sync engine share
// this one set of names.
enum class ReplyVerdict { Sent, Resolved, Dropped, NotFound, RateLimited, Unauthorized, Rejected, ServerError };

struct ReplyOutcome {
  ReplyVerdict verdict = ReplyVerdict::Rejected;
  std::string reason;              // Resolved: "dismissed" or "responded"
  std::uint64_t retry_after = 0;   // RateLimited: seconds to wait
  bool operator==(const ReplyOutcome&) const = default;
};

// `own_number` is the phone key ("phone:+…") of the service's own messaging
// number, empty when none is set.
std::vector<json::Json> observations(const json::Json& document, std::string_view source, const json::Json& answer,
                                     std::string_view own_number = {});

// "instagram:" and the trimmed username on Instagram; the communication key
// elsewhere.
std::optional<std::string> peer_key(std::string_view source, std::string_view peer);

// The body of one request, or none when the operation cannot be sent.
std::optional<json::Json> wire(const json::Json& operation);

ReplyOutcome classify(std::uint16_t status, std::optional<std::uint64_t> retry_after,
                      std::optional<std::string_view> code);

// The account's list {"replies":[…]} as state records of `wire_source`:
// {"sourceThreadId","status","receivedAt","snoozeUntil"}.
std::vector<json::Json> cloud_states(const json::Json& answer, std::string_view wire_source);

std::string_view verdict_name(ReplyVerdict verdict);

}  // namespace ostrel::reply_sync
