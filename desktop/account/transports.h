// The account service's data API as the desktop program uses it: each
// transport fetches the right stored session (the owner's sign-in or a
// purpose grant), renews it when it is about to expire, sends one request
// with its token and turns every failure into one short sentence.
//
// Every transport notes the account generation when it starts and drops its
// result with "Ostrel account changed" when the generation has moved by the
// time it returns. The account lock is held while sessions are loaded,
// renewed and saved, never across the data request itself. The write and
// message transports hand an answered HTTP failure back as a reply; their
// callers decide what it means.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/account/http_client.h"
#include "desktop/account/session.h"
#include "desktop/app/app_handle.h"

namespace ostrel::ostrel_account {

inline constexpr char kUnknownReadText[] = "Unknown Ostrel read";
inline constexpr char kUnknownWriteText[] = "Unknown Ostrel write";
inline constexpr char kConnectFirstText[] = "Connect your Ostrel account first";
inline constexpr char kUnreachableText[] = "Could not reach Ostrel. Check your connection and retry.";
inline constexpr char kUnavailableText[] = "Ostrel is temporarily unavailable";
// The saved sign-in was issued by another account service than the one this
// program talks to: nothing of it is sent here.
inline constexpr char kOtherServiceText[] =
    "Your Ostrel sign-in was made with another account service. Sign in again.";
inline constexpr char kInteractionGrantRequired[] = "INTERACTION_GRANT_REQUIRED";
inline constexpr char kAvatarsGrantRequired[] = "AVATARS_GRANT_REQUIRED";
inline constexpr char kMessagesGrantRequired[] = "MESSAGES_GRANT_REQUIRED";

inline constexpr std::size_t kCodeBodyLimit = 1024;
inline constexpr std::size_t kAvatarBodyLimit = 262'144;
inline constexpr std::size_t kMessageBodyLimit = 2'097'152;

struct ReadPage {
  std::optional<std::string> cursor;
  std::optional<std::string> as_of;
};

struct ReadRequest {
  std::string path;
  std::optional<std::string> sections;
  std::optional<std::pair<std::string, std::string>> range;  // from, to
  std::optional<ReadPage> page;
};

struct WriteReply {
  std::uint16_t status = 0;
  std::optional<std::uint64_t> retry_after;
  std::optional<std::string> code;
  bool contact_not_found = false;
  std::optional<json::Json> body;
};

struct MessageReply {
  std::uint16_t status = 0;
  std::optional<std::uint64_t> retry_after;
  std::optional<std::string> code;
  std::optional<json::Json> body;
};

namespace message_call {
struct Status {};
struct Upload { json::Json payload; };
struct MediaComplete { json::Json payload; };
struct DeleteSource { std::string source; };
struct Consent { std::string account_key; std::string source; };
struct Relink { json::Json payload; };
}  // namespace message_call
using MessageCall = std::variant<message_call::Status, message_call::Upload, message_call::MediaComplete,
                                 message_call::DeleteSource, message_call::Consent, message_call::Relink>;

template <typename T>
using Async = boost::asio::awaitable<std::expected<T, std::string>>;

// Why a read failed, where a caller decides on it: the service answered with
// a server error, the sign-in could not be renewed for want of an answer, or
// anything else. The text is the owner's.
enum class ReadFault { Unavailable, RefreshUnanswered, Other };
struct ReadFailure {
  ReadFault fault;
  std::string text;
  bool operator==(const ReadFailure&) const = default;
};

// Reads under the owner's sign-in: {"owner", "fetchedAt", "data"}.
Async<json::Json> read_api(app::AppHandle app, ReadRequest request);
// The same read, its failure with its kind.
boost::asio::awaitable<std::expected<json::Json, ReadFailure>> classified_read(app::AppHandle app,
                                                                               ReadRequest request);
// Writes interaction records and pending replies under the interactions grant.
Async<WriteReply> write_api(app::AppHandle app, std::string owner, std::string path, json::Json body);
// Writes person photos and source avatars under the avatars grant.
Async<WriteReply> avatar_write_api(app::AppHandle app, std::string owner, std::string path, json::Json body);
// The engine behind both write transports.
Async<WriteReply> write_api_body(app::AppHandle app, std::string owner, std::string path, json::Json body,
                                 std::string slot, std::string scope, std::string missing, std::size_t body_limit);
// The message archive's calls under the messages grant.
Async<MessageReply> message_api(app::AppHandle app, std::string owner, MessageCall call);
// Small per-owner settings documents: GET without a body, PUT with one.
// Nothing when the service does not offer the document.
Async<std::optional<json::Json>> desktop_sync(app::AppHandle app, std::string owner, std::string path,
                                              std::string label, std::optional<json::Json> body);
// Why a renewal of the sign-in failed: no answer from the service, a refusal
// (the sign-in expired or was revoked), or anything else. The text is the
// owner's.
enum class RefreshFault { Unanswered, Refused, Other };
struct RefreshFailure {
  RefreshFault fault;
  std::string text;
  bool operator==(const RefreshFailure&) const = default;
};

// Whether the sign-in was issued by the account service this program talks
// to: its resource is this service's API base, as a grant's resource is its
// purpose's. A session of another service is never sent, nor renewed here.
bool issued_here(const app::AppHandle& app, const Session& session);

// Renews the sign-in session when it is about to expire and saves it; the
// caller holds the account lock. A session issued elsewhere is refused with
// the other-service text before anything is sent.
boost::asio::awaitable<std::expected<std::monostate, RefreshFailure>> refresh_session(
    app::AppHandle app, Session& session, std::shared_ptr<HttpClient> client);

// The prepared request of a message call (no headers).
HttpRequest message_request(const std::string& api_base, const MessageCall& call);

// Whether a path may be read, and the read's address with its query.
bool readable_path(std::string_view path);
std::string read_url(const std::string& api_base, const ReadRequest& request);

// The answer's "retry-after" seconds, when it is a plain number that fits.
std::optional<std::uint64_t> retry_after(const HttpResponse& response);
// The answer's machine code: a member `code` of up to 40 bytes of a-z and "_".
std::optional<std::string> error_code(std::string_view body, std::size_t limit);

}  // namespace ostrel::ostrel_account
