// The installer's one network client: HTTPS only (plain HTTP only to this
// computer's loopback interface), at most three redirects and those to
// HTTPS only, a 20-second connection time-out and a total time-out per
// request, "Ostrel/0.1.1" as its User-Agent, and certificates verified by
// the TLS stack's usual rules. Bodies are handed over piece by piece as
// they arrive, never held whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::runtime_install {

inline constexpr char kNoDownloadText[] = "Ostrel could not start the download";

// True once the installation should give up: the program is ending.
using StopTest = std::function<bool()>;
inline const StopTest kNeverStopped = [] { return false; };

// Whether an address may be fetched: https anywhere, http only to
// 127.0.0.1, localhost or [::1].
bool allowed_address(std::string_view url);

class HttpClient {
 public:
  // What the caller does with an answer. `start` learns the declared length
  // (none when the server declared none) once the status is known to be a
  // success; `piece` takes each piece of the body. Either returning false
  // stops the transfer.
  struct Receiver {
    std::function<bool(std::optional<std::uint64_t> declared)> start;
    std::function<bool(std::string_view piece)> piece;
  };
  enum class Failure {
    NotSent,    // refused address, no connection, time-out before an answer
    Status,     // an answer outside 200 to 299
    Read,       // the body broke off
    Stopped,    // the receiver stopped it, or the StopTest did
  };

  // `stopped` is asked while the request waits and while bytes arrive.
  static std::expected<HttpClient, std::string> create(std::chrono::seconds request_timeout,
                                                      StopTest stopped = kNeverStopped);

  std::expected<void, Failure> get(const std::string& url, const Receiver& receiver) const;

 private:
  std::chrono::seconds request_timeout_{0};
  StopTest stopped_ = kNeverStopped;
};

}  // namespace ostrel::runtime_install
