#include "testing/fake_mercury.h"

#include <chrono>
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

// Whether the peer closed its side, waiting up to one poll step.
bool peer_closed(tcp::socket& socket) {
  pollfd fd{socket.native_handle(), POLLIN, 0};
  if (::poll(&fd, 1, kStallPollMs) <= 0) return false;
  char byte = 0;
  boost::system::error_code ec;
  return socket.read_some(asio::buffer(&byte, 1), ec) == 0 || ec;
}

}  // namespace

FakeMercury::FakeMercury() : listener_(0, [this](tcp::socket socket) { handle(std::move(socket)); }) {}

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
    if (auto it = answers_.find(path_of(*head)); it != answers_.end()) answer = it->second;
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
