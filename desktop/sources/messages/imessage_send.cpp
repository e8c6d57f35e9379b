#include "desktop/sources/messages/imessage_send.h"

#include "core/detached_threads.h"

#include <pthread.h>

#include <system_error>
#include <thread>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/bytes.h"
#include "desktop/sources/messages/unicode_text.h"

namespace ostrel::imessage_send {

const char kScript[] =
    "on ostrel_send(chatGuid, messageText)\n"
    "\ttry\n"
    "\t\ttell application id \"com.apple.MobileSMS\"\n"
    "\t\t\twith timeout of 10 seconds\n"
    "\t\t\t\tset theChat to chat id chatGuid\n"
    "\t\t\t\tset resolvedId to id of theChat\n"
    "\t\t\t\tset peerCount to count of participants of theChat\n"
    "\t\t\t\tset onIMessage to (service type of account of theChat is iMessage)\n"
    "\t\t\tend timeout\n"
    "\t\tend tell\n"
    "\ton error errorText number errorNumber\n"
    "\t\treturn \"refused:\" & errorNumber\n"
    "\tend try\n"
    "\tconsidering case, diacriticals, hyphens, punctuation and white space\n"
    "\t\tif resolvedId is not chatGuid then return \"refused:mismatch\"\n"
    "\tend considering\n"
    "\tif peerCount is not 1 then return \"refused:not_direct\"\n"
    "\tif onIMessage is not true then return \"refused:not_imessage\"\n"
    "\ttell application id \"com.apple.MobileSMS\"\n"
    "\t\twith timeout of 20 seconds\n"
    "\t\t\tsend messageText to theChat\n"
    "\t\tend timeout\n"
    "\tend tell\n"
    "\treturn \"sent\"\n"
    "end ostrel_send\n";

namespace {

namespace asio = boost::asio;
using namespace local_messages;

constexpr std::string_view kChatPrefix = "iMessage;-;";
constexpr std::size_t kMaxPeerBytes = 320;
constexpr std::size_t kMaxTextBytes = 8000;
// What AppleScript answers when the application is not running and cannot be found.
constexpr char kApplicationNotFound[] = "refused:-600";

using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, Outcome)>;

// Sets the busy flag back when the sending thread lets go of it.
struct BusyHolder {
  std::shared_ptr<std::atomic<bool>> busy;
  explicit BusyHolder(std::shared_ptr<std::atomic<bool>> flag) : busy(std::move(flag)) {}
  BusyHolder(const BusyHolder&) = delete;
  BusyHolder& operator=(const BusyHolder&) = delete;
  ~BusyHolder() {
    if (busy) busy->store(false);
  }
};

struct SendJob {
  HandlerCall call;
  std::shared_ptr<AppleEvents> events;
  std::shared_ptr<std::atomic<bool>> started;
  std::shared_ptr<std::atomic<bool>> abandoned;
  std::shared_ptr<Channel> channel;
  BusyHolder holder;
};

void run_job(std::unique_ptr<SendJob> job) {
  ::pthread_setname_np(::pthread_self(), Sender::kThreadName);
  job->started->store(true);
  if (job->abandoned->load()) return;
  try {
    Outcome result = outcome(job->events->run(job->call));
    job->channel->try_send(boost::system::error_code(), result);
  } catch (...) {
    // Closed without an outcome, which the waiting side reads as Unknown.
    // (Closing drops a buffered outcome, so only this path closes.)
    job->channel->close();
  }
}

}  // namespace

HandlerCall::~HandlerCall() {
  wipe(chat_guid);
  wipe(text);
}

bool valid_chat_guid(std::string_view guid) {
  if (guid.size() < kChatPrefix.size() + 1 || !guid.starts_with(kChatPrefix)) return false;
  std::string_view rest = guid.substr(kChatPrefix.size());
  if (rest.size() > kMaxPeerBytes) return false;
  auto chars = decode_utf8(rest);
  if (!chars) return false;
  for (char32_t c : *chars) {
    if (is_white_space(c) || is_control(c) || c == U';') return false;
  }
  return true;
}

bool valid_text(std::string_view text) {
  return text.size() <= kMaxTextBytes && valid_utf8(text) && text.find('\0') == std::string_view::npos &&
         !trim(text).empty();
}

HandlerCall handler_call(std::string_view chat_guid, std::string_view text) {
  HandlerCall call;
  call.chat_guid.assign(chat_guid);
  call.text.assign(text);
  return call;
}

ScriptResult Osa::run(const HandlerCall&) { return ScriptResult::returned(kApplicationNotFound); }

std::string_view sentence(Reason reason) {
  switch (reason) {
    case Reason::InvalidInput: return "The saved iMessage conversation or text is not valid for sending.";
    case Reason::Busy: return "A previous iMessage send is still finishing. Check Messages before trying again.";
    case Reason::AccessChanged: return "Messages access changed before sending.";
    case Reason::NotPrepared: return "Ostrel could not prepare the Messages automation on this computer.";
    case Reason::NotAllowed:
      return "This computer has not allowed Ostrel to control Messages, so nothing was sent. Sending iMessages is not "
             "available on Linux.";
    case Reason::NotOpened: return "Messages could not be opened on this computer.";
    case Reason::NotFound: return "Messages could not find exactly this direct iMessage conversation.";
    case Reason::Refused: return "Messages refused the request before sending.";
  }
  return "Messages refused the request before sending.";
}

Outcome::Journal Outcome::journal() const {
  switch (kind) {
    case Kind::Submitted: return {"submitted", "Messages accepted the automation request; recipient delivery is unverified"};
    case Kind::NotStarted: return {"not_started", std::string(sentence(reason))};
    case Kind::Unknown: break;
  }
  return {"unknown", std::nullopt};
}

Outcome outcome(const ScriptResult& result) {
  switch (result.kind) {
    case ScriptResult::Kind::NotCompiled: return Outcome::not_started(Reason::NotPrepared);
    case ScriptResult::Kind::Failed: return Outcome::unknown();
    case ScriptResult::Kind::Returned: break;
  }
  const std::string& v = result.value;
  if (v == "sent") return Outcome::submitted();
  if (!v.starts_with("refused:")) return Outcome::unknown();
  std::string_view why = std::string_view(v).substr(8);
  for (auto code : {"-600", "-609", "-10814", "-10827", "-10664"}) {
    if (why == code) return Outcome::not_started(Reason::NotOpened);
  }
  for (auto code : {"-1743", "-1744"}) {
    if (why == code) return Outcome::not_started(Reason::NotAllowed);
  }
  for (auto code : {"-1728", "-1719", "mismatch", "not_direct", "not_imessage"}) {
    if (why == code) return Outcome::not_started(Reason::NotFound);
  }
  return Outcome::not_started(Reason::Refused);
}

Sender::Sender(std::shared_ptr<AppleEvents> events)
    : events_(std::move(events)), busy_(std::make_shared<std::atomic<bool>>(false)) {}

boost::asio::awaitable<Outcome> Sender::send(const std::string& chat_guid, const std::string& text,
                                             std::chrono::milliseconds wait, const std::function<bool()>& allowed) {
  if (!valid_chat_guid(chat_guid) || !valid_text(text)) co_return Outcome::not_started(Reason::InvalidInput);
  if (!allowed()) co_return Outcome::not_started(Reason::AccessChanged);
  bool idle = false;
  if (!busy_->compare_exchange_strong(idle, true)) co_return Outcome::not_started(Reason::Busy);

  auto executor = co_await asio::this_coro::executor;
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  auto channel = std::make_shared<Channel>(executor, 1);
  auto job = std::unique_ptr<SendJob>(
      new SendJob{handler_call(chat_guid, text), events_, started, abandoned, channel, BusyHolder(busy_)});
  try {
    detached_threads::start([job = std::move(job)]() mutable { run_job(std::move(job)); });
  } catch (const std::system_error&) {
    // The job, and with it the busy flag, went with the failed start.
    co_return Outcome::not_started(Reason::Refused);
  }

  // The outcome is taken from the channel only by `try_receive`, never by a
  // receive raced against the timer: a receive that completes as the timer
  // wins the race is dropped with its outcome, and the send would then be
  // reported unknown although the automation answered in time.
  auto take = [&channel]() -> std::optional<Outcome> {
    std::optional<Outcome> received;
    channel->try_receive([&](boost::system::error_code error, Outcome result) {
      received = error ? Outcome::unknown() : result;
    });
    if (received) return received;
    // Closed without an outcome: only a failed run closes (closing drops a
    // buffered outcome).
    if (!channel->is_open()) return Outcome::unknown();
    return std::nullopt;
  };
  const auto deadline = std::chrono::steady_clock::now() + wait;
  asio::steady_timer timer(executor);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline || !allowed()) break;
    if (auto received = take()) co_return *received;
    timer.expires_after(std::min<std::chrono::steady_clock::duration>(kCheckEvery, deadline - now));
    (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  // Written before `started` is read, as the thread writes `started` before
  // it reads `abandoned`: one side always sees the other.
  abandoned->store(true);
  if (started->load()) co_return Outcome::unknown();
  co_return Outcome::not_started(Reason::AccessChanged);
}

Sender& sender() {
  static Sender* instance = new Sender(std::make_shared<Osa>());
  return *instance;
}

}  // namespace ostrel::imessage_send
