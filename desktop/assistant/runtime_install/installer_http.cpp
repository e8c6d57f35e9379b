#include "desktop/assistant/runtime_install/installer_http.h"

#include <curl/curl.h>

namespace ostrel::runtime_install {

namespace {

constexpr long kConnectSeconds = 20;
constexpr long kMaxRedirects = 3;
constexpr char kUserAgent[] = "Ostrel/0.1.1";

struct Transfer {
  CURL* curl = nullptr;
  const HttpClient::Receiver* receiver = nullptr;
  const StopTest* ending = nullptr;
  bool started = false;
  bool bad_status = false;
  bool stopped = false;
};

// Called by curl about once a second and whenever bytes move.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (!(*t.ending)()) return 0;
  t.stopped = true;
  return 1;
}

long status_of(CURL* curl) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

bool begin(Transfer& t) {
  t.started = true;
  long status = status_of(t.curl);
  if (status < 200 || status > 299) {
    t.bad_status = true;
    return false;
  }
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  std::optional<std::uint64_t> declared;
  if (length >= 0) declared = static_cast<std::uint64_t>(length);
  if (!t.receiver->start(declared)) {
    t.stopped = true;
    return false;
  }
  return true;
}

std::size_t take(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (!t.started && !begin(t)) return 0;
  if (!t.receiver->piece(std::string_view(data, n))) {
    t.stopped = true;
    return 0;
  }
  return n;
}

std::optional<std::string> part_of(CURLU* parsed, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(parsed, part, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

bool allowed_address(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  std::string text(url);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  auto scheme = part_of(parsed.get(), CURLUPART_SCHEME);
  auto host = part_of(parsed.get(), CURLUPART_HOST);
  if (!scheme || !host) return false;
  if (*scheme == "https") return true;
  return *scheme == "http" && (*host == "127.0.0.1" || *host == "localhost" || *host == "[::1]");
}

std::expected<HttpClient, std::string> HttpClient::create(std::chrono::seconds request_timeout, StopTest stopped) {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!ready) return std::unexpected(std::string(kNoDownloadText));
  HttpClient client;
  client.request_timeout_ = request_timeout;
  client.stopped_ = std::move(stopped);
  return client;
}

std::expected<void, HttpClient::Failure> HttpClient::get(const std::string& url, const Receiver& receiver) const {
  if (!allowed_address(url)) return std::unexpected(Failure::NotSent);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(Failure::NotSent);
  Transfer t{curl.get(), &receiver, &stopped_};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(request_timeout_.count()));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, take);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  CURLcode result = curl_easy_perform(c);
  if (t.bad_status) return std::unexpected(Failure::Status);
  if (t.stopped) return std::unexpected(Failure::Stopped);
  if (result != CURLE_OK) return std::unexpected(t.started ? Failure::Read : Failure::NotSent);
  // An empty body never reached the write callback.
  if (!t.started && !begin(t)) return std::unexpected(t.bad_status ? Failure::Status : Failure::Stopped);
  return {};
}

}  // namespace ostrel::runtime_install
