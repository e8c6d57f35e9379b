#include "testing/fake_update_feed.h"

#include <algorithm>
#include <cctype>

namespace ostrel::testing {

using tcp = boost::asio::ip::tcp;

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

FakeUpdateFeed::FakeUpdateFeed() : listener_(0, [this](tcp::socket socket) { handle(std::move(socket)); }) {}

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

void FakeUpdateFeed::handle(tcp::socket socket) {
  auto read = read_request_head(socket);
  if (!read) return;
  const std::string& head = *read;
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
  answer_and_close(socket, response);
}

}  // namespace ostrel::testing
