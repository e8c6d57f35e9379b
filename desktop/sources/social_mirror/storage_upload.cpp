#include "desktop/sources/social_mirror/storage_upload.h"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace ostrel::social_mirror {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool loopback(std::string_view authority) {
  std::string_view host = authority;
  if (host.starts_with("[::1]")) return host.size() == 5 || host[5] == ':';
  host = host.substr(0, host.find(':'));
  return host == "127.0.0.1" || host == "localhost";
}

}  // namespace

std::expected<std::string, std::string> upload_url(std::string_view text, std::string_view storage_host) {
  std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::unexpected(std::string(kInvalidUploadUrlText));
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= 32 || static_cast<unsigned char>(c) >= 127 || c == '\\') {
      return std::unexpected(std::string(kInvalidUploadUrlText));
    }
  }
  const std::string scheme = lower(text.substr(0, scheme_end));
  std::string_view rest = text.substr(scheme_end + 3);
  std::size_t authority_end = rest.find_first_of("/?#");
  const std::string authority = lower(rest.substr(0, authority_end));
  if (authority.empty()) return std::unexpected(std::string(kInvalidUploadUrlText));
  std::string_view after = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  auto refuse = [] { return std::unexpected(std::string(kUnexpectedDestinationText)); };
  if (scheme != "https" && !(scheme == "http" && loopback(authority))) return refuse();
  if (authority.find('@') != std::string::npos || storage_host.empty() || authority != lower(storage_host)) {
    return refuse();
  }
  if (after.find('#') != std::string_view::npos) return refuse();
  std::size_t query_start = after.find('?');
  std::string_view path = after.substr(0, query_start);
  if (!path.starts_with(kUploadPathPrefix) || path.find("/../") != std::string_view::npos) return refuse();
  std::string_view query = query_start == std::string_view::npos ? std::string_view() : after.substr(query_start + 1);
  int tokens = 0;
  bool empty_token = false;
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    query = pair.size() < query.size() ? query.substr(pair.size() + 1) : std::string_view();
    std::string_view name = pair.substr(0, pair.find('='));
    if (name != "token") continue;
    ++tokens;
    empty_token = empty_token || pair.size() <= name.size() + 1;
  }
  if (tokens != 1 || empty_token) return refuse();
  return std::string(text);
}

boost::asio::awaitable<std::expected<void, std::string>> put_object(
    app::AppHandle app, std::shared_ptr<ostrel_account::HttpClient> client, std::string url, std::string bytes,
    std::string content_type, std::chrono::milliseconds limit) {
  ostrel_account::HttpRequest request;
  request.method = "PUT";
  request.url = std::move(url);
  request.content_type = std::move(content_type);
  request.headers = {{"x-upsert", "true"}};
  request.body = SecretBytes(ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  request.timeout = limit;
  request.body_limit = 65'536;
  auto answer = co_await ostrel_account::send(app, std::move(client), std::move(request));
  if (!answer) co_return std::unexpected(std::string("network"));
  if (answer->status < 200 || answer->status > 299) co_return std::unexpected("upload_" + std::to_string(answer->status));
  co_return std::expected<void, std::string>();
}

}  // namespace ostrel::social_mirror
