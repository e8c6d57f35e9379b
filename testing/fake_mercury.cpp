#include "testing/fake_mercury.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string_view>
#include <thread>

#include <poll.h>

namespace ostrel::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr int kStallPolls = 1000;
constexpr int kStallPollMs = 10;

// The path of "GET <path> HTTP/1.1".
std::string path_of(const std::string& head) {
  auto start = head.find(' ');
  auto end = start == std::string::npos ? start : head.find(' ', start + 1);
  return end == std::string::npos ? std::string() : head.substr(start + 1, end - start - 1);
}

// The value of the head's Authorization field; empty without one.
std::string authorization_of(const std::string& head) {
  constexpr std::string_view kField = "authorization:";
  for (std::size_t at = head.find("\r\n"); at != std::string::npos;) {
    std::size_t start = at + 2, end = head.find("\r\n", start);
    std::string_view line(head.data() + start, (end == std::string::npos ? head.size() : end) - start);
    if (line.size() >= kField.size() &&
        std::equal(kField.begin(), kField.end(), line.begin(),
                   [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
      line.remove_prefix(kField.size());
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      return std::string(line);
    }
    at = end;
  }
  return {};
}

// Whether the peer closed its side, waiting up to one poll step.
bool peer_closed(tcp::socket& socket) {
  pollfd fd{socket.native_handle(), POLLIN, 0};
  if (::poll(&fd, 1, kStallPollMs) <= 0) return false;
  char byte = 0;
  boost::system::error_code ec;
  return socket.read_some(asio::buffer(&byte, 1), ec) == 0 || ec;
}

}  // namespace

FakeMercury::FakeMercury(std::string key)
    : key_(std::move(key)), listener_(0, [this](tcp::socket socket) { handle(std::move(socket)); }) {}

FakeMercury::~FakeMercury() {
  closing_ = true;
  listener_.stop();
}

void FakeMercury::serve(const std::string& path, Answer answer) {
  std::lock_guard guard(lock_);
  answers_[path] = std::move(answer);
}

std::vector<std::string> FakeMercury::heads() {
  std::lock_guard guard(lock_);
  return heads_;
}

void FakeMercury::handle(tcp::socket socket) {
  auto head = read_request_head(socket);
  if (!head) return;
  Answer answer{404, "Not Found", R"({"errors":{"message":"Not found"}})"};
  {
    std::lock_guard guard(lock_);
    heads_.push_back(*head);
    if (authorization_of(*head) != "Bearer " + key_) {
      answer = {401, "Unauthorized", kRefusedBody};
    } else if (auto it = answers_.find(path_of(*head)); it != answers_.end()) {
      answer = it->second;
    }
  }
  if (answer.stall) {
    for (int i = 0; i < kStallPolls && !closing_ && !peer_closed(socket); ++i) {
    }
    return;
  }
  std::size_t declared = answer.body.size() + (answer.break_off ? 100 : 0);
  std::string response = "HTTP/1.1 " + std::to_string(answer.status) + " " + answer.reason + "\r\n" +
                         "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                         std::to_string(declared) + "\r\n\r\n" + answer.body;
  answer_and_close(socket, response);
}

}  // namespace ostrel::testing
