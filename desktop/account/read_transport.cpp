// The read transport and the renewal of the owner's sign-in.
#include <array>

#include "desktop/account/account_state.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/slots.h"
#include "desktop/account/transport_support.h"
#include "desktop/account/transports.h"

namespace ostrel::ostrel_account {

namespace {

constexpr std::array<std::string_view, 6> kReadPaths = {
    "context", "integrations", "desktop/events", "desktop/profile", "desktop/contacts", "social/mirror/status",
};
constexpr std::string_view kContactPrefix = "desktop/contacts/";

bool hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// The hyphenated, plain, braced and urn forms of a UUID.
bool uuid_text(std::string_view text) {
  if (text.starts_with("urn:uuid:")) text.remove_prefix(9);
  else if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() == 32) return hex(text);
  if (text.size() != 36) return false;
  for (std::size_t i : {8u, 13u, 18u, 23u}) {
    if (text[i] != '-') return false;
  }
  return hex(text.substr(0, 8)) && hex(text.substr(9, 4)) && hex(text.substr(14, 4)) && hex(text.substr(19, 4)) &&
         hex(text.substr(24));
}

std::string status_text(const char* before, std::uint16_t status, const char* after) {
  return before + std::to_string(status) + after;
}

}  // namespace

bool readable_path(std::string_view path) {
  if (std::find(kReadPaths.begin(), kReadPaths.end(), path) != kReadPaths.end()) return true;
  return path.starts_with(kContactPrefix) && uuid_text(path.substr(kContactPrefix.size()));
}

std::string read_url(const std::string& api_base, const ReadRequest& r) {
  std::string url = api_base + "/" + r.path;
  std::vector<std::pair<std::string, std::string>> query;
  if (r.path == "desktop/events" && !r.range) query.emplace_back("scope", "all");
  if (r.range) {
    query.emplace_back("from", r.range->first);
    query.emplace_back("to", r.range->second);
  }
  if (r.sections) query.emplace_back("sections", *r.sections);
  if (r.page) {
    if (r.page->cursor) query.emplace_back("cursor", *r.page->cursor);
    if (r.page->as_of) query.emplace_back("as_of", *r.page->as_of);
  }
  if (r.path == "context" && !r.sections) query.emplace_back("display", "avatars");
  if (!query.empty()) {
    url += '?';
    url += form_encode(query);
  }
  return url;
}

bool issued_here(const app::AppHandle& app, const Session& session) {
  return session.resource == addresses(app).api_base();
}

boost::asio::awaitable<std::expected<std::monostate, RefreshFailure>> refresh_session(
    app::AppHandle app, Session& session, std::shared_ptr<HttpClient> client) {
  auto failed = [](RefreshFault fault, std::string text) {
    return std::unexpected(RefreshFailure{fault, std::move(text)});
  };
  // Its refresh token goes only to the service that issued it.
  if (!issued_here(app, session)) co_return failed(RefreshFault::Other, kOtherServiceText);
  if (fresh(session, now())) co_return std::monostate{};
  auto answer = co_await send(app, client, renewal_request(addresses(app), session));
  if (!answer) co_return failed(RefreshFault::Unanswered, "Could not refresh Ostrel sign-in");
  if (answer->status >= 400) co_return failed(RefreshFault::Refused, "Ostrel sign-in expired. Reconnect your account.");
  auto tokens = read_tokens(answer->body.text());
  if (!tokens || !apply_tokens(session, *tokens, now())) {
    co_return failed(RefreshFault::Other, "Invalid refresh response");
  }
  if (auto saved = save_slot(app, kUserSlot, session); !saved) {
    co_return failed(RefreshFault::Other, std::move(saved.error()));
  }
  co_return std::monostate{};
}

boost::asio::awaitable<std::expected<json::Json, ReadFailure>> classified_read(app::AppHandle app,
                                                                               ReadRequest request) {
  auto failed = [](std::string text, ReadFault fault = ReadFault::Other) {
    return std::unexpected(ReadFailure{fault, std::move(text)});
  };
  if (!readable_path(request.path)) co_return failed(kUnknownReadText);
  std::uint64_t g0 = account_generation(app);
  std::optional<Session> session;
  std::shared_ptr<HttpClient> client;
  {
    SessionRead reading(app.state<AccountState>());
    auto held = co_await app.state<AccountState>().account_lock.lock();
    if (generation_moved(app, g0)) co_return failed(kAccountChangedText);
    auto stored = load_slot_mode(app, kUserSlot, keychain::Interaction::Never);
    if (!stored) co_return failed(std::move(stored.error()));
    if (!*stored) co_return failed(kConnectFirstText);
    if (!issued_here(app, **stored)) co_return failed(kOtherServiceText);
    session = std::move(*stored);
    auto shared = http();
    if (!shared) co_return failed(std::move(shared.error()));
    client = *shared;
    auto renewed = co_await refresh_session(app, *session, client);
    if (!renewed) {
      bool unanswered = renewed.error().fault == RefreshFault::Unanswered;
      co_return failed(std::move(renewed.error().text), unanswered ? ReadFault::RefreshUnanswered : ReadFault::Other);
    }
  }

  ServiceAddresses a = addresses(app);
  std::string url = read_url(a.api_base(), request);
  if (!sendable_url(url)) co_return failed("Invalid context endpoint");
  HttpRequest get = service_request(a, "GET", std::move(url));
  get.bearer = session->access_token;
  auto answer = co_await send(app, client, std::move(get));
  if (!answer) {
    co_return failed(answer.error() == HttpFailure::TimedOut
                         ? "Ostrel read timed out. Retry to resume your saved progress."
                         : kUnreachableText);
  }
  std::uint16_t status = answer->status;
  if (status == 401 || status == 403) {
    co_return failed(status_text("Ostrel access needs reconnecting (HTTP ", status, "). Your saved data is preserved."));
  }
  if (status >= 500 && status <= 599) co_return failed(kUnavailableText, ReadFault::Unavailable);
  if (status >= 400) {
    co_return failed(status_text("Ostrel read failed (HTTP ", status, "). Your saved data is preserved."));
  }
  auto body = parse_json(answer->body);
  if (!body) co_return failed("Invalid life-context response");
  if (generation_moved(app, g0)) co_return failed(kAccountChangedText);
  co_return json::Json{{"owner", session->user.sub}, {"fetchedAt", now()}, {"data", std::move(*body)}};
}

Async<json::Json> read_api(app::AppHandle app, ReadRequest request) {
  auto read = co_await classified_read(std::move(app), std::move(request));
  if (!read) co_return std::unexpected(std::move(read.error().text));
  co_return std::move(*read);
}

}  // namespace ostrel::ostrel_account
