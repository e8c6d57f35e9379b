#include "desktop/assistant/mercury/mercury_connector.h"

#include <cstring>
#include <memory>

#include <curl/curl.h>

#include "core/bytes.h"
#include "desktop/assistant/mercury/mercury_answers.h"
#include "desktop/assistant/mercury/mercury_key.h"
#include "runtime-connections/text_bytes.h"

namespace ostrel::mercury {

namespace {

using app::Args;
using app::CommandCall;
using app::CommandReply;
using json::Json;

constexpr char kUserAgent[] = "Ostrel-Desktop-App";
constexpr unsigned char kDelete = 0x7f;

struct Reason {
  long status;
  const char* phrase;
};

constexpr Reason kReasons[] = {
    {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
    {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
    {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
    {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
    {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
    {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
    {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
    {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
    {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
    {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
    {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
    {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
    {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
    {510, "Not Extended"}, {511, "Network Authentication Required"},
};

// The client's copy of the headers holds the key: it is wiped before it goes.
void wipe_and_free(curl_slist* headers) {
  for (curl_slist* h = headers; h != nullptr; h = h->next) {
    if (h->data != nullptr) wipe(h->data, std::strlen(h->data));
  }
  curl_slist_free_all(headers);
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::string base(const app::AppHandle& app) {
  const auto& configured = app.options().mercury_base;
  return configured ? *configured : std::string(kDefaultBase);
}

// Steps 3 to 6: the answer of `path`, checked and read by `read`.
template <typename Read>
boost::asio::awaitable<std::expected<Json, std::string>> fetch(app::AppHandle app, std::string api_key,
                                                               const char* path, Read read) {
  std::string url = base(app) + path;
  auto limit = app.options().mercury_limit;
  auto answer = co_await app.runtime().blocking([&] { return get(url, api_key, limit); });
  wipe(api_key);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (answer->status < 200 || answer->status > 299) {
    co_return std::unexpected("Mercury API error (" + status_text(answer->status) + "): " + answer->body);
  }
  auto value = read(answer->body);
  if (!value) co_return std::unexpected("Parsing error: " + value.error() + " | Body: " + answer->body);
  co_return std::move(*value);
}

// The key the page sent, else the one in the keyring.
boost::asio::awaitable<std::expected<std::string, std::string>> call_key(const CommandCall& call, const Args& args) {
  if (auto given = args.optional_text("apiKey")) co_return std::move(*given);
  auto app = call.app;
  auto stored = co_await app.runtime().blocking([&] { return load_key(app); });
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (!stored->has_value()) co_return std::unexpected(std::string(kNoKeyText));
  co_return std::string((*stored)->text());
}

template <typename Fetch>
boost::asio::awaitable<CommandReply> command(const CommandCall& call, const Args& args, Fetch fetch_one) {
  auto api_key = co_await call_key(call, args);
  if (!api_key) co_return std::unexpected(std::move(api_key.error()));
  auto result = co_await fetch_one(call.app, std::move(*api_key));
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return std::move(*result);
}

}  // namespace

bool valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == kDelete) return false;
  }
  return true;
}

std::expected<Answer, std::string> get(const std::string& url, std::string_view api_key,
                                       std::chrono::milliseconds limit) {
  if (!valid_header_value(api_key)) return std::unexpected(std::string(kHeaderValueText));
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(ready ? curl_easy_init() : nullptr, curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("Network error: the HTTP client could not start"));

  std::string authorization = "Authorization: Bearer ";
  authorization.append(api_key);
  curl_slist* headers = curl_slist_append(nullptr, authorization.c_str());
  wipe(authorization);
  headers = curl_slist_append(headers, "Content-Type: application/json");
  std::unique_ptr<curl_slist, decltype(&wipe_and_free)> header_list(headers, wipe_and_free);

  std::string body;
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);

  CURLcode result = curl_easy_perform(c);
  std::string reason = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(result));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (result != CURLE_OK) {
    // With a status in hand the request went out and its answer broke off.
    if (status != 0) return std::unexpected(reason);
    return std::unexpected("Network error: " + reason);
  }
  return Answer{status, runtimes::lossy_utf8(body)};
}

std::string status_text(long status) {
  for (const auto& r : kReasons) {
    if (r.status == status) return std::to_string(status) + " " + r.phrase;
  }
  return std::to_string(status);
}

boost::asio::awaitable<std::expected<Json, std::string>> fetch_mercury_balance(app::AppHandle app,
                                                                               std::string api_key) {
  co_return co_await fetch(std::move(app), std::move(api_key), kAccountsPath,
                           [](const std::string& body) -> std::expected<Json, std::string> {
                             auto accounts = read_accounts(body);
                             if (!accounts) return std::unexpected(std::move(accounts.error()));
                             return Json(total_balance(*accounts));
                           });
}

boost::asio::awaitable<std::expected<Json, std::string>> fetch_mercury_transactions(app::AppHandle app,
                                                                                    std::string api_key) {
  co_return co_await fetch(std::move(app), std::move(api_key), kTransactionsPath,
                           [](const std::string& body) -> std::expected<Json, std::string> {
                             auto transactions = read_transactions(body);
                             if (!transactions) return std::unexpected(std::move(transactions.error()));
                             Json list = Json::array();
                             for (const auto& t : *transactions) list.push_back(to_json(t));
                             return list;
                           });
}

void register_commands(app::CommandTable& table) {
  table.serve("fetch_mercury_balance", app::AsyncBody([](const CommandCall& call, const Args& args) {
                return command(call, args, fetch_mercury_balance);
              }));
  table.serve("fetch_mercury_transactions", app::AsyncBody([](const CommandCall& call, const Args& args) {
                return command(call, args, fetch_mercury_transactions);
              }));
  register_key_command(table);
}

}  // namespace ostrel::mercury
