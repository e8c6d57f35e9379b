// The account service's HTTP client: one per process, built on first use and
// shared by every request of the account module (one connection pool).
// Connections time out after 5 seconds and whole requests after 20 unless a
// request sets its own limit; redirects are handed back unchanged, never
// followed. Host names go through `OstrelDns`. Plain `http` is refused
// unless the host is this computer's loopback interface.
//
// Requests block, so callers run them off the event loop (`send`). The
// bearer token travels only in the Authorization header; it is never logged
// and never part of an error, and the request and response bodies live in
// buffers that are wiped when released.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/bytes.h"
#include "desktop/account/ostrel_dns.h"
#include "desktop/app/app_handle.h"

namespace ostrel::ostrel_account {

inline constexpr char kNetworkClientUnavailableText[] = "Network client unavailable";
inline constexpr std::chrono::milliseconds kConnectLimit{5000};
inline constexpr std::chrono::milliseconds kRequestLimit{20000};

struct HttpRequest {
  std::string method = "GET";  // GET, POST, PUT or DELETE
  std::string url;
  std::string bearer;        // sent as "Authorization: Bearer <token>" when not empty
  std::string content_type;  // of the body, when there is one
  std::vector<std::pair<std::string, std::string>> headers;  // further headers, in order (no secrets)
  SecretBytes body;
  std::optional<std::chrono::milliseconds> timeout;  // the whole request; none: 20 seconds
  std::optional<std::size_t> body_limit;  // the most answer bytes taken; a longer answer is cut off
  ServiceNames names;

  HttpRequest() = default;
  HttpRequest(HttpRequest&&) = default;
  HttpRequest& operator=(HttpRequest&&) = default;
  ~HttpRequest() { wipe(bearer); }
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  SecretBytes body;
  bool body_failed = false;  // the status arrived, the body could not be read
  bool body_too_large = false;  // the answer ran past the request's body limit

  // The first header of this name (compared without regard to case).
  std::optional<std::string> header(std::string_view name) const;
};

enum class HttpFailure { TimedOut, NoAnswer };

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  bool ready() const { return share_ != nullptr; }
  // Sends one request and waits for its answer; blocks the calling thread.
  std::expected<HttpResponse, HttpFailure> perform(const HttpRequest& request);

 private:
  struct Locks;
  void* share_ = nullptr;
  std::unique_ptr<Locks> locks_;
};

// The shared client, or "Network client unavailable" when it could not be
// built (remembered for the rest of the process).
std::expected<std::shared_ptr<HttpClient>, std::string> http();

// Sends a request on the runtime's pool for blocking work.
boost::asio::awaitable<std::expected<HttpResponse, HttpFailure>> send(app::AppHandle app,
                                                                      std::shared_ptr<HttpClient> client,
                                                                      HttpRequest request);

// Whether an address is one the client would send to: it parses, its scheme
// is https, or http with a loopback host.
bool sendable_url(std::string_view url);

// Form encoding of name/value pairs, in the given order.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);
// Query encoding of one value.
std::string url_encode(std::string_view value);

}  // namespace ostrel::ostrel_account
