// The loopback end of a browser sign-in (the native-app pattern of RFC 8252):
// a listener on 127.0.0.1 with a port the system picks, to which the account
// service sends the browser back with the authorization code.
//
// `receive_code` serves one connection at a time until the first callback
// that carries the attempt's `state` and a code, or one that declines the
// sign-in. Anything else is answered (a rejected callback) or closed without
// a word (not a GET of the callback path, too slow, broken) and the wait goes
// on. It gives up after the whole wait, and within one accept slice after the
// account generation moved (a cancelled sign-in or a sign-out). The code is a
// secret: the buffers that held it are wiped and it is never logged.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace ostrel::ostrel_account {

inline constexpr char kCallbackPath[] = "/oauth/callback";
inline constexpr char kCallbackPrefix[] = "/oauth/callback?";

inline constexpr char kListenerFailedText[] = "Could not start local sign-in callback";
inline constexpr char kCallbackUnavailableText[] = "Callback unavailable";
inline constexpr char kSignInTimedOutText[] = "Sign-in timed out. Try again.";
inline constexpr char kSignInCancelledText[] = "Sign-in cancelled";
inline constexpr char kAcceptFailedText[] = "Sign-in callback unavailable";
inline constexpr char kDeclinedText[] = "Ostrel sign-in was declined";
inline constexpr char kInvalidCallbackText[] = "Invalid callback";
inline constexpr char kUnexpectedPathText[] = "Unexpected callback path";
inline constexpr char kMissingParameterText[] = "Missing or repeated callback parameter";
inline constexpr char kStateMismatchText[] = "Sign-in state did not match";
inline constexpr char kMissingCodeText[] = "Missing authorization code";

inline constexpr char kAcceptedBody[] = "Ostrel sign-in received. Return to Ostrel.";
inline constexpr char kRejectedBody[] = "Sign-in callback rejected. Return to Ostrel.";

struct CallbackLimits {
  std::chrono::milliseconds whole_wait{300'000};  // for a usable callback
  std::chrono::milliseconds accept_slice{250};    // between cancellation checks
  std::chrono::milliseconds read_limit{2'000};    // for one request, from its acceptance
  std::size_t request_bytes = 8192;               // read from one connection at most
};

// One attempt's listening socket. Closed when dropped.
class CallbackListener {
 public:
  // Binds 127.0.0.1 port 0.
  static std::expected<CallbackListener, std::string> open(const boost::asio::any_io_executor& executor);

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>/oauth/callback"
  std::string redirect_uri() const;
  boost::asio::ip::tcp::acceptor& acceptor() { return *acceptor_; }
  void close();

 private:
  CallbackListener(std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor, std::uint16_t port)
      : acceptor_(std::move(acceptor)), port_(port) {}

  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  std::uint16_t port_ = 0;
};

// The authorization code of the first accepted callback, or the text of why
// the wait ended. `generation` is the account generation, `captured` its
// value when the attempt began; `abandoned`, when given, tells that whoever
// waits for the sign-in has gone, which ends the wait like a cancellation.
boost::asio::awaitable<std::expected<std::string, std::string>> receive_code(
    CallbackListener& listener, std::string state, const std::atomic<std::uint64_t>& generation,
    std::uint64_t captured, CallbackLimits limits = {}, std::function<bool()> abandoned = {});

// Why a callback carried no code: the owner declined in the browser, which
// ends the wait, or the request was not a usable callback, which the wait
// passes over. The text is for the listener's own use; only a declined
// sign-in's text reaches the owner.
enum class CallbackRefusal { Declined, Unusable };
struct CallbackFailure {
  CallbackRefusal refusal;
  std::string text;
  bool operator==(const CallbackFailure&) const = default;
};

// The code carried by a callback's request target, checked against the
// expected `state`.
std::expected<std::string, CallbackFailure> callback_code(std::string_view target, std::string_view expected_state);

// The name and value pairs of a form-encoded text ("+" is a space, "%XX" a
// byte, a pair without "=" has an empty value), decoded as UTF-8.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view text);

// The whole answer to the browser, head and body.
std::string callback_reply(bool accepted);

}  // namespace ostrel::ostrel_account
