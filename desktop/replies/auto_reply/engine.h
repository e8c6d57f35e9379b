// The auto-reply engine: one tick settles the held replies (send at most
// one, move or end the rest), moves one reply mission forward, and drafts
// at most one new reply for a conversation that owes the owner's answer.
// Everything outside (the worker, the Messages database, the models, the
// notifications, the clock) is reached through an `AutoDriver`: the program
// uses `AppDriver`, tests a scripted one.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/replies/auto_reply/clock.h"
#include "desktop/replies/auto_reply/drafting.h"
#include "desktop/replies/auto_reply/records.h"
#include "desktop/replies/auto_reply/texts.h"
#include "desktop/replies/auto_reply_check/check.h"
#include "desktop/replies/auto_reply/mission.h"

namespace ostrel::auto_reply {

template <typename T>
using Result = std::expected<T, std::string>;
using boost::asio::awaitable;

inline constexpr char kSettingsUnavailable[] = "Auto-reply settings unavailable";
inline constexpr char kMissionStateUnavailable[] = "Mission state unavailable";
inline constexpr char kPausedOrAccess[] = "Automatic replies are paused or access changed";
inline constexpr char kConversationChanged[] = "Conversation changed while reading";
inline constexpr char kAlreadyWriting[] = "already being written";

// The waits of the engine, in one place so tests can shrink them.
struct Limits {
  std::chrono::milliseconds second_check{90'000};
  std::int64_t min_age = 3'600;       // seconds an incoming message waits before it is answered
  std::int64_t max_age = 2'592'000;   // seconds after which it is not answered any more
  std::int64_t mission_wait = 120;    // seconds an answer to a mission waits
  std::size_t person_cap = 3;
};

struct Times {
  std::int64_t last_in = 0;
  std::int64_t last_out = 0;
  bool operator==(const Times&) const = default;
};
// Times by peer; a peer whose times could not be read is missing.
using PeerTimes = std::map<std::string, Times, std::less<>>;

struct Frame {
  std::string hash;
  std::vector<Message> messages;
};

struct TickReport {
  std::uint32_t sent = 0;
  std::uint32_t held = 0;
  std::uint32_t needs_you = 0;
  std::uint32_t resolved = 0;
  std::uint32_t shadowed = 0;
  bool drafted = false;

  bool changed() const { return sent || held || needs_you || resolved || shadowed || drafted; }
  json::Json json(const std::string& owner) const;
};

class AutoDriver {
 public:
  virtual ~AutoDriver() = default;

  // One worker `auto_reply` operation; the worker's result or its error.
  virtual awaitable<Result<json::Json>> store(std::string operation, json::Json args) = 0;
  virtual awaitable<Result<std::vector<Owed>>> owed() = 0;
  virtual awaitable<Result<void>> save_draft(std::string peer, Draft draft) = 0;
  virtual awaitable<Result<Times>> times(std::string peer) = 0;
  // The times of many conversations at once (the drafting pass). By
  // default one `times` read each.
  virtual awaitable<Result<PeerTimes>> times_of(std::vector<std::string> peers);
  virtual awaitable<Result<std::string>> activity(std::string peer) = 0;
  virtual awaitable<Result<std::vector<Message>>> messages(std::string peer) = 0;
  virtual awaitable<Result<ModelReply>> check(std::string prompt) = 0;
  // Prepares and confirms one claimed item; the outcome state, never fails.
  virtual awaitable<std::string> send(Item item) = 0;
  virtual awaitable<Result<Draft>> mission_draft(missions::Mission mission, std::vector<Message> messages) = 0;
  virtual awaitable<Result<Draft>> draft_with_origin(std::string peer, std::string person_id,
                                                     std::vector<Message> messages, bool origin) = 0;

  virtual bool failed_before(const std::string& key) = 0;
  virtual void remember_failure(const std::string& key) = 0;
  virtual Clock countdown_clock() = 0;
  virtual bool can_read() = 0;
  virtual bool can_send() = 0;
  virtual bool paused() = 0;
  // Whether another confirmation holds the one send permit right now.
  virtual bool confirmation_busy() = 0;
  // The system notification of an item: a countdown (Review, Cancel) or
  // one that needs the owner (Review).
  virtual void notify(const std::string& item, const NotificationText& text, bool needs_owner) = 0;
  virtual void withdraw(const std::string& item) = 0;
  // A new random version-4 UUID, lower-case and hyphenated.
  virtual Result<std::string> new_id() = 0;
  virtual const Limits& limits() const = 0;
  // The drafting window of a conversation read (reply drafting's bound).
  virtual std::vector<Message> bound(std::vector<Message> messages) { return messages; }

  // The worker's consent for this person, thread and peer.
  awaitable<Result<bool>> authorized(std::string person_id, std::string thread_id, std::string peer);
};

// A consistent frame: activity read before and after the messages.
awaitable<Result<Frame>> draft_frame(AutoDriver& driver, std::string peer);
// Whether the item carries a context hash equal to a frame read now.
awaitable<bool> same_frame(AutoDriver& driver, const Item& item);
// The verdict of the second model check within the time limit.
awaitable<auto_reply_check::Verdict> second_check(AutoDriver& driver, std::chrono::milliseconds limit,
                                                  std::string draft_text, std::vector<Message> messages);

// One mission moved forward: true when a mission was taken (the tick ends).
awaitable<Result<bool>> mission_step(AutoDriver& driver, const Snapshot& snapshot, TickReport& report,
                                     std::int64_t now);

namespace shadow {
inline constexpr char kPassedReason[] = "Passed the draft screens; no countdown or send was created";
inline constexpr char kFailedReason[] = "The shadow draft or check could not complete; nothing was sent";
inline constexpr char kStaleConsent[] = "Shadow consent changed; nothing was sent";
inline constexpr char kStaleAfterDraft[] = "Shadow consent, pause or access changed; nothing was sent";
inline constexpr char kStaleAfterScreens[] = "Shadow consent, pause or source access changed; nothing was sent";
inline constexpr char kStaleAtEnd[] = "Conversation, access, pause or quiet hours changed; nothing was sent";
inline constexpr char kStopped[] = "Shadow check stopped";

// One shadow run claimed and finished: true (the tick ends); false when no
// run was claimed.
awaitable<Result<bool>> step(AutoDriver& driver, const auto_reply::Snapshot& snapshot, TickReport& report, std::int64_t now,
                             std::int64_t minute);
}  // namespace shadow

awaitable<Result<TickReport>> tick_with(AutoDriver& driver, std::int64_t now, std::int64_t minute);

}  // namespace ostrel::auto_reply
