// A private, rolling record of the direct Signal messages this computer has seen
// as a linked device: one small event per message (who, when, which way),
// never its text. Each batch is kept once per message id for 30 days, at
// most 100,000 events in all, and answered with the 30-day summary per
// conversation partner in the form of a version-2 Signal source snapshot.
//
// A summary is marked partial when the sender said its batch may miss
// messages, when old events had to be cut to stay within 100,000 (both for
// the 30 days that follow), or when more than 200 partners are in the window.
#pragma once

#include <cstdint>

#include "core/json.h"
#include "store/error.h"

namespace ostrel::worker {

class Replica;
class Handlers;

namespace communication {

inline constexpr std::int64_t kWindowSeconds = 2'592'000;
inline constexpr std::size_t kMaxEventsPerBatch = 500;
inline constexpr int kMaxStoredEvents = 100'000;
inline constexpr int kMaxPartners = 200;
inline constexpr int kMaxPartnerDays = 30;
inline constexpr std::size_t kMaxPeerBytes = 320;
inline constexpr std::size_t kMaxNameChars = 160;
inline constexpr std::size_t kEventIdChars = 64;

inline constexpr char kCoverage[] =
    "Direct events received by this Ostrel linked device only; not Signal Desktop history. Gaps before linking or "
    "while unavailable are unknown. Delivery receipts are sent by the Signal protocol; read receipts are not requested.";

Result<void> initialize_communication(Replica& replica);

// `events` are decoded CommunicationEvent records.
Result<json::Json> save_signal_events(Replica& replica, const json::Json& events, std::int64_t observed_at, bool partial);

}  // namespace communication

void register_communication_handlers(Handlers& handlers);

}  // namespace ostrel::worker
