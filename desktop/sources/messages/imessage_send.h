// Sending a reviewed iMessage by asking the Messages application to do it
// through an AppleScript handler, one send at a time in the process.
//
// The outcome tells a send that certainly did not happen (`NotStarted`, with
// its reason) from one that may have happened (`Unknown`): whenever the
// script may already have asked Messages to send, the outcome is `Unknown`.
// Every failure is an outcome, never an error. The script runs on a thread
// of its own; the caller's wait never blocks a runtime thread and may end
// before the script does, which then keeps the send busy until it returns.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace ostrel::imessage_send {

// The handler the program carries, run in Messages for every send.
extern const char kScript[];
inline constexpr char kHandler[] = "ostrel_send";

bool valid_chat_guid(std::string_view guid);
bool valid_text(std::string_view text);

// The chat identifier and text of one call; both are overwritten with zeros
// when the call is dropped.
struct HandlerCall {
  std::string chat_guid;
  std::string text;
  std::string_view script = kScript;
  std::string_view handler = kHandler;

  HandlerCall() = default;
  HandlerCall(const HandlerCall&) = delete;
  HandlerCall& operator=(const HandlerCall&) = delete;
  HandlerCall(HandlerCall&&) noexcept = default;
  HandlerCall& operator=(HandlerCall&&) noexcept = default;
  ~HandlerCall();
};

HandlerCall handler_call(std::string_view chat_guid, std::string_view text);

// What running the script gave.
struct ScriptResult {
  enum class Kind { NotCompiled, Returned, Failed };
  Kind kind = Kind::Failed;
  std::string value;                       // Returned: the handler's result as text
  std::optional<std::int64_t> error_number;  // Failed: the error's number, when known

  static ScriptResult not_compiled() { return {Kind::NotCompiled, {}, std::nullopt}; }
  static ScriptResult returned(std::string value) { return {Kind::Returned, std::move(value), std::nullopt}; }
  static ScriptResult failed(std::optional<std::int64_t> number = {}) { return {Kind::Failed, {}, number}; }
};

// Runs the handler in the Messages application and blocks until it returns.
class AppleEvents {
 public:
  virtual ~AppleEvents() = default;
  virtual ScriptResult run(const HandlerCall& call) = 0;
};

// The platform's scripting. On this platform there is no Messages
// application to script: every call answers as Messages does when it
// cannot be opened, so nothing is ever sent.
class Osa : public AppleEvents {
 public:
  ScriptResult run(const HandlerCall& call) override;
};

enum class Reason { InvalidInput, Busy, AccessChanged, NotPrepared, NotAllowed, NotOpened, NotFound, Refused };

struct Outcome {
  enum class Kind { Submitted, NotStarted, Unknown };
  Kind kind = Kind::Unknown;
  Reason reason = Reason::Refused;  // NotStarted only

  static Outcome submitted() { return {Kind::Submitted, Reason::Refused}; }
  static Outcome not_started(Reason reason) { return {Kind::NotStarted, reason}; }
  static Outcome unknown() { return {Kind::Unknown, Reason::Refused}; }
  bool operator==(const Outcome& other) const {
    return kind == other.kind && (kind != Kind::NotStarted || reason == other.reason);
  }

  struct Journal {
    std::string state;  // "submitted", "not_started" or "unknown"
    std::optional<std::string> sentence;
  };
  Journal journal() const;
};

// The sentence the journal carries for a reason.
std::string_view sentence(Reason reason);

Outcome outcome(const ScriptResult& result);

class Sender {
 public:
  static constexpr std::chrono::milliseconds kCheckEvery{100};
  // The name of the sending thread (the platform keeps 15 characters of it).
  static constexpr char kThreadName[] = "ostrel-imessage";

  explicit Sender(std::shared_ptr<AppleEvents> events);

  // Sends `text` to the chat `chat_guid`, waiting at most `wait`; `allowed`
  // tells whether sending is still allowed and is asked as the wait begins
  // and every 100 ms. The strings and the check must outlive the wait.
  boost::asio::awaitable<Outcome> send(const std::string& chat_guid, const std::string& text,
                                       std::chrono::milliseconds wait, const std::function<bool()>& allowed);

  bool busy() const { return busy_->load(); }

 private:
  std::shared_ptr<AppleEvents> events_;
  std::shared_ptr<std::atomic<bool>> busy_;
};

// The process-wide sender, made on first use.
Sender& sender();

}  // namespace ostrel::imessage_send
