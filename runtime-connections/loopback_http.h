// A small HTTP/1.1 client for model servers on this computer's loopback
// interface. `Endpoint::parse` accepts only http:// addresses of 127.0.0.1,
// localhost or [::1] with a port; anything else is refused with one fixed
// sentence. Each request uses a new connection that the server is asked to
// close; every step is bounded by a deadline, a cancellation flag and fixed
// size limits, and every failure is a short sentence for the owner.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/json.h"

namespace ostrel::runtimes::local {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
template <typename T>
using Result = std::expected<T, std::string>;

inline constexpr char kLoopbackOnlyText[] = "Use a server on this computer: http://127.0.0.1:<port> or http://localhost:<port>";
inline constexpr char kCancelledText[] = "Turn cancelled";
inline constexpr char kTimedOutText[] = "The local model timed out. Try a shorter question or a smaller model.";
inline constexpr char kNoAnswerText[] = "The local server did not answer";
inline constexpr char kNotRunningText[] = "No local model server is running at this address";
inline constexpr char kNotAcceptedText[] = "The local server did not accept the request";
inline constexpr char kClosedText[] = "The local server closed the connection";
inline constexpr char kNotCompatibleText[] = "This address is not an OpenAI-compatible server";
inline constexpr char kInvalidResponseText[] = "Invalid local server response";
inline constexpr char kTooLargeText[] = "The local model's reply exceeded the limit";
inline constexpr char kEndedEarlyText[] = "The local server ended the reply early";

inline constexpr std::size_t kMaxAddressBytes = 200;
inline constexpr std::chrono::seconds kConnectLimit{3};
inline constexpr std::size_t kMaxHeadBytes = 65'536;
inline constexpr std::size_t kReadBytes = 16'384;
inline constexpr std::chrono::milliseconds kReadWait{200};
inline constexpr std::uint64_t kMaxBodyBytes = 2'000'000;

struct Endpoint {
  std::string base;  // "http://<host>:<port>/v1", as shown to the owner
  std::uint16_t port = 0;
  boost::asio::ip::address ip;

  static Result<Endpoint> parse(std::string_view text);
  std::string host_header() const;
};

// `text` without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

// Whether `bytes` are UTF-8 text, judged as Unicode's decoders do.
bool valid_utf8(std::string_view bytes);
// The bytes as UTF-8 text, each maximal invalid part replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// The length of the character (or of the invalid part) that starts at byte `at`.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// Fails with the cancellation or time-out text.
Result<void> expired(Deadline deadline, const std::atomic<bool>& cancel);

// The first position of `sequence` in `buffer`.
std::optional<std::size_t> find(std::string_view buffer, std::string_view sequence);

class Response {
 public:
  std::uint16_t status = 0;
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
  bool done = false;

  boost::asio::awaitable<Result<bool>> fill(Deadline deadline, const std::atomic<bool>& cancel);
  // The next piece of the body where it lies in `buffer`, valid until the
  // next call; nothing at its end.
  boost::asio::awaitable<Result<std::optional<std::string_view>>> next_view(Deadline deadline,
                                                                             const std::atomic<bool>& cancel);
  // The next piece of the body, copied; nothing at its end.
  boost::asio::awaitable<Result<std::optional<std::string>>> next(Deadline deadline, const std::atomic<bool>& cancel);
  boost::asio::awaitable<Result<std::string>> body(Deadline deadline, const std::atomic<bool>& cancel);

  explicit Response(boost::asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
  std::string buffer;

 private:
  boost::asio::ip::tcp::socket socket_;
  std::size_t handed_ = 0;  // the bytes at the front of `buffer` that the last view handed out
  std::vector<char> scratch_;  // what one read takes, kept for the next
};

boost::asio::awaitable<Result<Response>> request(const Endpoint& endpoint, Deadline deadline, std::string_view method,
                                                 std::string_view path, const std::atomic<bool>& cancel,
                                                 std::optional<std::string_view> body = std::nullopt);

// Reads the status line and the headers of the answer on `response`'s
// connection, setting its status and how its body ends.
boost::asio::awaitable<Result<void>> read_head(Response& response, Deadline deadline, const std::atomic<bool>& cancel);

boost::asio::awaitable<Result<json::Json>> get_json(const Endpoint& endpoint, Deadline deadline, std::string_view path);

}  // namespace ostrel::runtimes::local
