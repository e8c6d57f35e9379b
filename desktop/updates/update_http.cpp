#include "desktop/updates/update_http.h"

#include <memory>
#include <optional>

#include <curl/curl.h>

namespace ostrel::app_update {

namespace {

constexpr long kConnectSeconds = 15;
// A transfer slower than one byte a second for a minute is given up.
constexpr long kStallSeconds = 60;
constexpr long kMaxRedirects = 5;

struct Sink {
  Bytes body;
  std::size_t limit = 0;
  bool too_large = false;
  const std::function<bool()>* ending = nullptr;
  bool stopped = false;
};

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* sink = static_cast<Sink*>(user);
  if (!(*sink->ending)()) return 0;
  sink->stopped = true;
  return 1;
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t n = size * count;
  if (n > sink->limit - sink->body.size()) {
    sink->too_large = true;
    return 0;  // ends the transfer
  }
  sink->body.insert(sink->body.end(), data, data + n);
  return n;
}

struct Scheme {
  std::string scheme;
  std::string host;
};

std::optional<Scheme> scheme_of(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* scheme = nullptr;
  char* host = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return std::nullopt;
  Scheme out{scheme, ""};
  curl_free(scheme);
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
  out.host = host;
  curl_free(host);
  return out;
}

bool allowed(const std::string& url) {
  auto parts = scheme_of(url);
  if (!parts) return false;
  if (parts->scheme == "https") return true;
  return parts->scheme == "http" &&
         (parts->host == "127.0.0.1" || parts->host == "localhost" || parts->host == "[::1]");
}

}  // namespace

std::expected<Bytes, std::string> fetch(const Fetch& request) {
  if (!allowed(request.url)) return std::unexpected("refused to fetch " + request.url + ": not an https address");
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!ready) return std::unexpected(std::string("the HTTP client could not start"));
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("the HTTP client could not start"));

  Sink sink{{}, request.limit, false, &request.stopped};
  std::string accept = "Accept: " + request.accept;
  curl_slist* headers = curl_slist_append(nullptr, accept.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl_slist_free_all);

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(request.whole.count()));
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &sink);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  CURLcode result = curl_easy_perform(c);
  if (sink.stopped) return std::unexpected(request.url + ": stopped because Ostrel is quitting");
  if (sink.too_large) return std::unexpected(request.url + " answered more than " + std::to_string(request.limit) + " bytes");
  if (result != CURLE_OK) return std::unexpected(request.url + ": " + curl_easy_strerror(result));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return std::unexpected(request.url + " answered HTTP " + std::to_string(status));
  return std::move(sink.body);
}

}  // namespace ostrel::app_update
