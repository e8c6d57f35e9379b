#include "testing/browser_opener.h"

#include <curl/curl.h>

namespace ostrel::testing {

namespace {

constexpr long kMaxRedirects = 5;
constexpr long kVisitLimitMs = 15'000;

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

BrowserOpener::~BrowserOpener() { wait(); }

std::expected<void, std::string> BrowserOpener::open(std::string_view url) {
  std::string address(url);
  Mode mode;
  {
    std::lock_guard guard(lock_);
    mode = mode_;
    if (mode != Mode::Fail) opened_.push_back(address);
  }
  if (mode == Mode::Fail) return std::unexpected(std::string("no browser"));
  if (on_open) on_open(address);
  if (mode == Mode::Follow) {
    std::lock_guard guard(lock_);
    visits_.emplace_back([this, address] {
      std::string page = visit(address);
      std::lock_guard g(lock_);
      last_page_ = page;
    });
  }
  return {};
}

void BrowserOpener::set_mode(Mode mode) {
  std::lock_guard guard(lock_);
  mode_ = mode;
}

std::vector<std::string> BrowserOpener::opened() {
  std::lock_guard guard(lock_);
  return opened_;
}

std::string BrowserOpener::last_page() {
  std::lock_guard guard(lock_);
  return last_page_;
}

void BrowserOpener::wait() {
  std::vector<std::thread> visits;
  {
    std::lock_guard guard(lock_);
    visits.swap(visits_);
  }
  for (auto& t : visits) t.join();
}

std::string BrowserOpener::visit(const std::string& url) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return {};
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kVisitLimitMs);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return body;
}

}  // namespace ostrel::testing
