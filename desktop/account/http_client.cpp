#include "desktop/account/http_client.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

#include <curl/curl.h>

#include "desktop/app/runtime.h"

namespace ostrel::ostrel_account {

namespace {

struct UrlParts {
  std::string scheme;
  std::string host;  // without brackets
  std::string port;
};

std::optional<UrlParts> parse_url(std::string_view url) {
  CURLU* handle = curl_url();
  if (handle == nullptr) return std::nullopt;
  std::optional<UrlParts> parts;
  std::string text(url);
  if (curl_url_set(handle, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      std::string h = host;
      if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
      parts = UrlParts{scheme, h, port};
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(handle);
  return parts;
}

bool loopback_host(const std::string& host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

bool literal_ip(const std::string& host) {
  return host.find(':') != std::string::npos ||
         (!host.empty() && std::all_of(host.begin(), host.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; }));
}

// Where an answer's body goes, and how much of it is taken.
struct BodySink {
  SecretBytes* body;
  std::optional<std::size_t> limit;
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  std::size_t n = size * count;
  if (sink->limit && (sink->body->size() > *sink->limit || n > *sink->limit - sink->body->size())) {
    sink->too_large = true;
    return 0;  // ends the transfer
  }
  sink->body->append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  std::string_view line(data, size * count);
  // A new response (after an interim one) starts afresh.
  if (line.starts_with("HTTP/")) {
    headers->clear();
    return size * count;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    headers->emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

// Header lists may hold the bearer token: wiped before they are freed.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() {
    for (curl_slist* item = list; item != nullptr; item = item->next) {
      if (item->data != nullptr) wipe(item->data, std::char_traits<char>::length(item->data));
    }
    curl_slist_free_all(list);
  }
  void add(const std::string& line) {
    if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
  }
};

bool global_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

}  // namespace

struct HttpClient::Locks {
  std::array<std::mutex, CURL_LOCK_DATA_LAST> data;
};

HttpClient::HttpClient() : locks_(std::make_unique<Locks>()) {
  if (!global_ready()) return;
  CURLSH* share = curl_share_init();
  if (share == nullptr) return;
  auto lock = [](CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Locks*>(user)->data[data].lock();
  };
  auto unlock = [](CURL*, curl_lock_data data, void* user) { static_cast<Locks*>(user)->data[data].unlock(); };
  if (curl_share_setopt(share, CURLSHOPT_LOCKFUNC, +lock) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, +unlock) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_USERDATA, locks_.get()) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK) {
    curl_share_cleanup(share);
    return;
  }
  share_ = share;
}

HttpClient::~HttpClient() {
  if (share_ != nullptr) curl_share_cleanup(static_cast<CURLSH*>(share_));
}

std::expected<HttpResponse, HttpFailure> HttpClient::perform(const HttpRequest& request) {
  if (!ready()) return std::unexpected(HttpFailure::NoAnswer);
  auto parts = parse_url(request.url);
  if (!parts || !sendable_url(request.url)) return std::unexpected(HttpFailure::NoAnswer);

  HeaderList resolve_list;
  if (!literal_ip(parts->host)) {
    auto addresses = resolve(parts->host, request.names);
    if (!addresses) return std::unexpected(HttpFailure::NoAnswer);
    std::string entry = parts->host + ":" + parts->port + ":";
    for (std::size_t i = 0; i < addresses->size(); ++i) {
      const auto& a = (*addresses)[i];
      entry += (i ? "," : "") + (a.v6 ? "[" + a.ip + "]" : a.ip);
    }
    resolve_list.add(entry);
  }

  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::unexpected(HttpFailure::NoAnswer);
  HeaderList headers;
  if (!request.bearer.empty()) {
    std::string line = "Authorization: Bearer " + request.bearer;
    headers.add(line);
    wipe(line);
  }
  if (!request.content_type.empty()) headers.add("Content-Type: " + request.content_type);
  for (const auto& [name, value] : request.headers) headers.add(name + ": " + value);
  headers.add("Accept: application/json");
  headers.add("Expect:");

  HttpResponse response;
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_SHARE, static_cast<CURLSH*>(share_));
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kConnectLimit.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.value_or(kRequestLimit).count()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  if (resolve_list.list != nullptr) curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve_list.list);
  BodySink sink{&response.body, request.body_limit};
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method != "DELETE" || !request.body.empty()) {
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data() != nullptr ? request.body.data() : reinterpret_cast<const std::uint8_t*>(""));
    }
  }

  CURLcode done = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);

  if (done == CURLE_OPERATION_TIMEDOUT) return std::unexpected(HttpFailure::TimedOut);
  if (sink.too_large && status > 0 && status <= 65535) {
    response.status = static_cast<std::uint16_t>(status);
    response.body.clear();
    response.body_too_large = true;
    return response;
  }
  bool body_lost = done == CURLE_RECV_ERROR || done == CURLE_PARTIAL_FILE || done == CURLE_BAD_CONTENT_ENCODING;
  if (done != CURLE_OK && !(body_lost && status > 0)) return std::unexpected(HttpFailure::NoAnswer);
  if (status <= 0 || status > 65535) return std::unexpected(HttpFailure::NoAnswer);
  response.status = static_cast<std::uint16_t>(status);
  if (done != CURLE_OK) {
    response.body.clear();
    response.body_failed = true;
  }
  return response;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return value;
    }
  }
  return std::nullopt;
}

std::expected<std::shared_ptr<HttpClient>, std::string> http() {
  static const auto shared = []() -> std::shared_ptr<HttpClient> {
    auto client = std::make_shared<HttpClient>();
    return client->ready() ? client : nullptr;
  }();
  if (!shared) return std::unexpected(std::string(kNetworkClientUnavailableText));
  return shared;
}

boost::asio::awaitable<std::expected<HttpResponse, HttpFailure>> send(app::AppHandle app,
                                                                      std::shared_ptr<HttpClient> client,
                                                                      HttpRequest request) {
  co_return co_await app.runtime().blocking([&client, &request] { return client->perform(request); });
}

bool sendable_url(std::string_view url) {
  auto parts = parse_url(url);
  if (!parts || parts->host.empty()) return false;
  if (parts->scheme == "https") return true;
  return parts->scheme == "http" && loopback_host(parts->host);
}

namespace {

// Appends the encoded value in place, so that no temporary copy of a token
// is left behind.
void append_encoded(std::string& out, std::string_view value) {
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

}  // namespace

std::string url_encode(std::string_view value) {
  std::string out;
  out.reserve(value.size() * 3);
  append_encoded(out, value);
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::size_t room = 0;
  for (const auto& [name, value] : fields) room += 3 * (name.size() + value.size()) + 2;
  std::string out;
  out.reserve(room);
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    append_encoded(out, name);
    out += '=';
    append_encoded(out, value);
  }
  return out;
}

}  // namespace ostrel::ostrel_account
