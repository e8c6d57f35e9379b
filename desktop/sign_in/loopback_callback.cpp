#include "desktop/sign_in/loopback_callback.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/bytes.h"
#include "core/percent.h"
#include "desktop/sign_in/sign_in_requests.h"
#include "desktop/sign_in/unicode_text.h"

namespace ostrel::ostrel_account {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using CodeResult = std::expected<std::string, std::string>;

constexpr std::size_t kReadChunk = 512;

std::unexpected<std::string> fail(const char* text) { return std::unexpected(std::string(text)); }
std::unexpected<CallbackFailure> unusable(const char* text) {
  return std::unexpected(CallbackFailure{CallbackRefusal::Unusable, text});
}

// The only value of `name`, or nothing when it occurs never or repeatedly.
const std::string* single(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view name) {
  const std::string* found = nullptr;
  for (const auto& [key, value] : pairs) {
    if (key != name) continue;
    if (found != nullptr) return nullptr;
    found = &value;
  }
  return found;
}

void wipe_pairs(std::vector<std::pair<std::string, std::string>>& pairs) {
  for (auto& [key, value] : pairs) {
    wipe(key);
    wipe(value);
  }
}

// Waits for an incoming connection until `until`: the socket, nothing when
// the time passed first, or the accept error. A connection is taken only by
// the accept that does not wait, never by an accept raced against the timer:
// one that completes as the timer wins the race would be dropped unanswered
// with the callback unread. The wait for a connection takes none; what it
// leaves stays in the listen queue for the next slice.
asio::awaitable<std::expected<std::optional<tcp::socket>, boost::system::error_code>> accept_until(
    tcp::acceptor& acceptor, Clock::time_point until) {
  boost::system::error_code error;
  acceptor.non_blocking(true, error);
  // A connection reset before it was taken is passed over here rather than
  // waited out inside the accept.
  if (!error) acceptor.set_option(tcp::acceptor::enable_connection_aborted(true), error);
  if (error) co_return std::unexpected(error);
  while (true) {
    tcp::socket socket(acceptor.get_executor());
    acceptor.accept(socket, error);
    if (!error) co_return std::optional<tcp::socket>(std::move(socket));
    bool again = error == asio::error::would_block || error == asio::error::try_again ||
                 error == asio::error::interrupted || error == asio::error::connection_aborted ||
                 error == boost::system::error_code(EPROTO, boost::system::system_category());
    if (!again) co_return std::unexpected(error);
    if (Clock::now() >= until) co_return std::optional<tcp::socket>();
    asio::steady_timer timer(co_await asio::this_coro::executor, until);
    // Either way, accept again without waiting, then look at the time.
    auto [order, wait_error, timer_error] =
        co_await asio::experimental::make_parallel_group(acceptor.async_wait(tcp::acceptor::wait_read, asio::deferred),
                                                         timer.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)order;
    (void)timer_error;
    if (wait_error && wait_error != asio::error::operation_aborted) co_return std::unexpected(wait_error);
  }
}

// Reads some bytes until `until`: the count, or nothing when the time passed
// first, the peer is done (0) or the read failed.
asio::awaitable<std::optional<std::size_t>> read_until(tcp::socket& socket, asio::mutable_buffer buffer,
                                                       Clock::time_point until, bool& ended) {
  asio::steady_timer timer(co_await asio::this_coro::executor, until);
  auto [order, read_error, count, timer_error] =
      co_await asio::experimental::make_parallel_group(socket.async_read_some(buffer, asio::deferred),
                                                       timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)timer_error;
  if (order[0] == 1) co_return std::nullopt;
  if (read_error == asio::error::eof) {
    ended = true;
    co_return std::size_t{0};
  }
  if (read_error) co_return std::nullopt;
  co_return count;
}

asio::awaitable<void> write_until(tcp::socket& socket, const std::string& bytes, Clock::time_point until) {
  asio::steady_timer timer(co_await asio::this_coro::executor, until);
  auto result = co_await asio::experimental::make_parallel_group(
                    asio::async_write(socket, asio::buffer(bytes), asio::deferred), timer.async_wait(asio::deferred))
                    .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)result;
}

enum class Served { Ignored, Rejected, Code, Declined, TimedOut };

struct Outcome {
  Served served = Served::Ignored;
  std::string code;
};

// Reads one request and answers it. The request's bytes are wiped.
asio::awaitable<Outcome> serve(tcp::socket socket, const std::string& state, const CallbackLimits& limits,
                               Clock::time_point whole_end) {
  Clock::time_point read_end = std::min(Clock::now() + limits.read_limit, whole_end);
  SecretBytes buffer;
  buffer.reserve(limits.request_bytes);
  std::array<std::uint8_t, kReadChunk> chunk{};
  bool ended = false;
  while (buffer.size() < limits.request_bytes && !ended) {
    std::size_t room = std::min(chunk.size(), limits.request_bytes - buffer.size());
    auto got = co_await read_until(socket, asio::buffer(chunk.data(), room), read_end, ended);
    if (!got) {
      wipe(chunk.data(), chunk.size());
      co_return Outcome{Clock::now() >= whole_end ? Served::TimedOut : Served::Ignored, {}};
    }
    buffer.append(chunk.data(), *got);
    if (buffer.text().find("\r\n\r\n") != std::string_view::npos) break;
  }
  wipe(chunk.data(), chunk.size());

  std::string text = utf8_lossy(buffer.text());
  std::string_view line = text;
  if (auto lf = line.find('\n'); lf != std::string_view::npos) {
    line = line.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  auto pieces = split_white(line);
  bool callback = pieces.size() >= 2 && pieces[0] == "GET" && pieces[1].starts_with(kCallbackPrefix);
  if (!callback) {
    wipe(text);
    co_return Outcome{};
  }
  auto code = callback_code(pieces[1], state);
  wipe(text);

  std::string reply = callback_reply(code.has_value());
  co_await write_until(socket, reply, whole_end);
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
  if (code) co_return Outcome{Served::Code, std::move(*code)};
  co_return Outcome{code.error().refusal == CallbackRefusal::Declined ? Served::Declined : Served::Rejected, {}};
}

}  // namespace

std::expected<CallbackListener, std::string> CallbackListener::open(const asio::any_io_executor& executor) {
  auto acceptor = std::make_unique<tcp::acceptor>(executor);
  boost::system::error_code error;
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  acceptor->open(endpoint.protocol(), error);
  if (!error) acceptor->bind(endpoint, error);
  if (!error) acceptor->listen(asio::socket_base::max_listen_connections, error);
  if (error) return fail(kListenerFailedText);
  auto local = acceptor->local_endpoint(error);
  if (error) return fail(kCallbackUnavailableText);
  return CallbackListener(std::move(acceptor), local.port());
}

std::string CallbackListener::redirect_uri() const {
  return "http://127.0.0.1:" + std::to_string(port_) + kCallbackPath;
}

void CallbackListener::close() {
  if (!acceptor_) return;
  boost::system::error_code ignored;
  acceptor_->close(ignored);
}

asio::awaitable<CodeResult> receive_code(CallbackListener& listener, std::string state,
                                         const std::atomic<std::uint64_t>& generation, std::uint64_t captured,
                                         CallbackLimits limits, std::function<bool()> abandoned) {
  Clock::time_point whole_end = Clock::now() + limits.whole_wait;
  while (true) {
    if (generation.load() != captured || (abandoned && abandoned())) co_return fail(kSignInCancelledText);
    if (Clock::now() >= whole_end) co_return fail(kSignInTimedOutText);
    auto accepted = co_await accept_until(listener.acceptor(), std::min(Clock::now() + limits.accept_slice, whole_end));
    if (!accepted) co_return fail(kAcceptFailedText);
    if (!*accepted) continue;
    Outcome outcome = co_await serve(std::move(**accepted), state, limits, whole_end);
    switch (outcome.served) {
      case Served::Code:
        co_return std::move(outcome.code);
      case Served::Declined:
        co_return fail(kDeclinedText);
      case Served::TimedOut:
        co_return fail(kSignInTimedOutText);
      case Served::Ignored:
      case Served::Rejected:
        break;
    }
  }
}

std::expected<std::string, CallbackFailure> callback_code(std::string_view target, std::string_view expected_state) {
  std::string address = "http://127.0.0.1" + std::string(target);
  auto parts = path_and_query(address);
  wipe(address);
  if (!parts) return unusable(kInvalidCallbackText);
  if (parts->first != kCallbackPath) {
    wipe(parts->second);
    return unusable(kUnexpectedPathText);
  }
  auto pairs = parse_form(parts->second);
  wipe(parts->second);

  std::expected<std::string, CallbackFailure> result;
  const std::string* state = single(pairs, "state");
  if (state == nullptr) {
    result = unusable(kMissingParameterText);
  } else if (*state != expected_state) {
    result = unusable(kStateMismatchText);
  } else if (std::any_of(pairs.begin(), pairs.end(), [](const auto& p) { return p.first == "error"; })) {
    result = std::unexpected(CallbackFailure{CallbackRefusal::Declined, kDeclinedText});
  } else if (const std::string* code = single(pairs, "code"); code == nullptr) {
    result = unusable(kMissingParameterText);
  } else if (code->empty()) {
    result = unusable(kMissingCodeText);
  } else {
    result = *code;
  }
  wipe_pairs(pairs);
  return result;
}

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    std::string raw_name = percent::decode(name, percent::Plus::Space);
    std::string raw_value = percent::decode(value, percent::Plus::Space);
    pairs.emplace_back(utf8_lossy(raw_name), utf8_lossy(raw_value));
    wipe(raw_name);
    wipe(raw_value);
  }
  return pairs;
}

std::string callback_reply(bool accepted) {
  std::string_view body = accepted ? kAcceptedBody : kRejectedBody;
  std::string reply =
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: text/plain\r\n"
      "Cache-Control: no-store\r\n"
      "Content-Security-Policy: default-src 'none'\r\n"
      "Content-Length: ";
  reply += std::to_string(body.size());
  reply += "\r\nConnection: close\r\n\r\n";
  reply += body;
  return reply;
}

}  // namespace ostrel::ostrel_account
