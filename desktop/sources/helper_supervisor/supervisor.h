// The supervisor of one helper process run: it checks the executable and
// the account folder, starts the helper with `--account-dir`, an empty
// environment and standard error discarded, holds it to its line protocol,
// hands its message rows on over a bounded channel, acknowledges what the
// consumer has stored, writes sends and inputs to it, and stops it (a stop
// line, then a kill after the grace) when its gate closes or it is asked to.
//
// A helper kind supplies a `Protocol`; the supervisor owns everything that
// is the same for all kinds. `run` blocks its caller's thread until the run
// ends and always leaves no process behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.h"
#include "desktop/sources/helper_supervisor/signals.h"

namespace ostrel::helper_supervisor {

namespace fs = std::filesystem;
using json::Json;
using Duration = std::chrono::steady_clock::duration;

// The acknowledgement mark of one run: the highest seq its consumer stored.
using AckHandle = Latest<std::uint64_t>;

// One send for a running helper; the loop answers its state on `answer`.
struct SendRequest {
  std::string id;
  std::string to;
  std::string text;
  std::shared_ptr<OneShotSender<std::string>> answer;
};

// One accepted message row, handed from the run to the archive feed.
struct Delivery {
  std::string owner_key;
  std::string run;       // a UUID drawn when this helper process started
  std::string account;   // the run's accepted account, as the helper named it
  fs::path media_folder; // the run's account folder
  Json row;
  std::uint64_t seq = 0;
  AckHandle ack;
};

// What one accepted helper line means to the run.
struct StatusEvent {
  Json event;
  std::optional<std::string> account;
  std::optional<bool> connected;
};
struct MessageEvent {
  Json row;
  std::uint64_t seq = 0;
};
struct SendResult {
  std::string id;
  std::string state;
};
struct Violation {
  std::string why;
};
using Classified = std::variant<StatusEvent, MessageEvent, SendResult, Violation>;

class Protocol {
 public:
  virtual ~Protocol() = default;
  // The first line, without its line feed: accepted, or an error code.
  virtual std::expected<void, std::string> validate_hello(std::string_view line) = 0;
  // The opening line the run writes after the hello (with its line feed);
  // it is wiped once written.
  virtual std::string opening_line(bool send_permit) = 0;
  // One queued input: nothing to write, a line to write (wiped once
  // written), or a failure that ends the run.
  virtual std::expected<std::optional<std::string>, std::string> input_line(const Json& input) = 0;
  virtual bool valid_send(const SendRequest& request) = 0;
  // One later line without its line feed: the event, or an error code.
  virtual std::expected<Json, std::string> validate_line(std::string_view line) = 0;
  virtual Classified classify(const Json& event) = 0;
  // 64 lower-case hex characters naming the account.
  virtual std::string account_hash(std::string_view account) = 0;
  // A reason not to start at all, checked before the spawn.
  virtual std::optional<std::string> precheck_label() { return std::nullopt; }
};

// A receiving end shared by the runs one after another; a run reads it only
// when it took the lock without waiting.
template <typename T>
struct SharedQueue {
  explicit SharedQueue(channel::Receiver<T> receiver) : receiver(std::move(receiver)) {}
  std::mutex lock;
  channel::Receiver<T> receiver;
};

struct Limits {
  Duration tick = std::chrono::milliseconds(250);
  Duration stop_grace = std::chrono::seconds(5);
  Duration reply_deadline = std::chrono::seconds(30);
  Duration hello = std::chrono::seconds(15);
  Duration write = std::chrono::seconds(5);
  Duration stop_write = std::chrono::seconds(1);
  Duration exit_wait = std::chrono::seconds(5);
};

struct RunSpec {
  Limits limits;
  fs::path executable;
  fs::path account_dir;
  std::string owner_key;
  std::shared_ptr<SharedQueue<SendRequest>> sends;  // with `send_flag`
  bool send_flag = false;
  std::shared_ptr<SharedQueue<Json>> inputs;
  bool start_mode = false;
};

using Gate = std::function<bool(const std::string& owner_key)>;
using EventHandler = std::function<void(const StatusEvent& event)>;

struct RunEnd {
  enum class Kind { Refused, Stopped, AccountMismatch, ProtocolError, Failed, Exited };
  Kind kind = Kind::Failed;
  std::string label;  // Refused: "off", "helper_missing", "account_dir" or the pre-check label; Stopped: the reason
  bool normal_exit = false;
  int exit_status = 0;
  bool had_account = false;

  bool operator==(const RunEnd&) const = default;
};

RunEnd run(const RunSpec& run_spec, const Gate& gate, Protocol& protocol, const EventHandler& on_event,
           const Latest<bool>& stop, channel::Sender<Delivery> deliveries);

// Offers a send to a run's queue without waiting for room and waits up to
// `limit` for its answer: "not_started" when it could not be queued, the
// answered state, or "unknown" when no answer came in time.
std::string send_through(Duration limit, std::string id, std::string to, std::string text,
                         channel::Sender<SendRequest>* queue);

}  // namespace ostrel::helper_supervisor
