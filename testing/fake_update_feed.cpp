#include "testing/fake_update_feed.h"

#include <algorithm>
#include <cctype>

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace ostrel::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The value of a request header, its name compared without regard to case.
std::string header(const std::string& head, std::string name) {
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  auto at = lower.find("\r\n" + name + ":");
  if (at == std::string::npos) return "";
  auto start = at + 3 + name.size();
  auto end = head.find("\r\n", start);
  std::string value = head.substr(start, end - start);
  value.erase(0, value.find_first_not_of(' '));
  return value;
}

}  // namespace

FakeUpdateFeed::FakeUpdateFeed() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  port_ = acceptor_.local_endpoint().port();
  thread_ = std::thread([this] { run(); });
}

FakeUpdateFeed::~FakeUpdateFeed() {
  stopping_ = true;
  boost::system::error_code ec;
  tcp::socket wake(io_);
  wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
  thread_.join();
}

void FakeUpdateFeed::serve(const std::string& path, const std::string& body, int status,
                           const std::string& content_type) {
  std::lock_guard guard(lock_);
  answers_[path] = Answer{status, content_type, body};
}

void FakeUpdateFeed::serve(const std::string& path, const Bytes& body) {
  serve(path, std::string(body.begin(), body.end()));
}

std::vector<FakeUpdateFeed::Request> FakeUpdateFeed::requests() {
  std::lock_guard guard(lock_);
  return requests_;
}

std::vector<FakeUpdateFeed::Request> FakeUpdateFeed::requests_for(const std::string& path) {
  std::vector<Request> out;
  for (auto& r : requests()) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

void FakeUpdateFeed::run() {
  while (true) {
    boost::system::error_code ec;
    tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    if (stopping_) return;
    if (!ec) handle(std::move(socket));
  }
}

void FakeUpdateFeed::handle(tcp::socket socket) {
  asio::streambuf buffer;
  boost::system::error_code ec;
  asio::read_until(socket, buffer, "\r\n\r\n", ec);
  if (ec) return;
  std::string head(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
  auto first = head.find(' ');
  auto second = head.find(' ', first + 1);
  Request request{head.substr(first + 1, second - first - 1), header(head, "Accept"), header(head, "User-Agent")};
  Answer answer{404, "text/plain", "not found"};
  {
    std::lock_guard guard(lock_);
    requests_.push_back(request);
    if (auto it = answers_.find(request.path); it != answers_.end()) answer = it->second;
  }
  std::string response = "HTTP/1.1 " + std::to_string(answer.status) + " Answer\r\nContent-Type: " +
                         answer.content_type + "\r\nContent-Length: " + std::to_string(answer.body.size()) +
                         "\r\nConnection: close\r\n\r\n" + answer.body;
  asio::write(socket, asio::buffer(response), ec);
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

}  // namespace ostrel::testing
