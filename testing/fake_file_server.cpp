#include "testing/fake_file_server.h"

#include <cctype>
#include <fstream>

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/write.hpp>

namespace ostrel::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 404: return "Not Found";
    case 302: return "Found";
    case 416: return "Range Not Satisfiable";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Holds the connection until the client closes it (or a minute passes).
void hold(tcp::socket& socket) {
  boost::system::error_code ec;
  socket.non_blocking(false, ec);
  struct timeval limit {60, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char byte;
  while (!ec) socket.read_some(asio::buffer(&byte, 1), ec);
}

// The path of "GET <path> HTTP/1.1", without a query.
std::string path_of(const std::string& head) {
  auto start = head.find(' ');
  auto end = start == std::string::npos ? start : head.find(' ', start + 1);
  if (end == std::string::npos) return "";
  std::string path = head.substr(start + 1, end - start - 1);
  if (auto q = path.find('?'); q != std::string::npos) path.resize(q);
  return path;
}

// The value of the request's Range header, or "".
std::string range_of(const std::string& head) {
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto at = lower.find("\r\nrange:");
  if (at == std::string::npos) return "";
  at += 8;
  auto end = head.find("\r\n", at);
  std::string value = head.substr(at, end == std::string::npos ? std::string::npos : end - at);
  while (!value.empty() && value.front() == ' ') value.erase(0, 1);
  return value;
}

// N of "bytes=N-".
std::optional<std::uint64_t> range_start(const std::string& range) {
  if (!range.starts_with("bytes=") || !range.ends_with("-")) return std::nullopt;
  std::string digits = range.substr(6, range.size() - 7);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoull(digits);
}

}  // namespace

FakeFileServer::FakeFileServer() : listener_(0, [this](tcp::socket socket) { handle(std::move(socket)); }) {}

void FakeFileServer::serve(const std::string& path, Answer answer) {
  std::lock_guard guard(lock_);
  answers_[path] = std::move(answer);
}

std::vector<std::string> FakeFileServer::requested() {
  std::lock_guard guard(lock_);
  return requested_;
}

std::vector<std::string> FakeFileServer::ranges_requested() {
  std::lock_guard guard(lock_);
  return ranges_;
}

void FakeFileServer::handle(tcp::socket socket) {
  auto head = read_request_head(socket);
  if (!head) return;
  std::string path = path_of(*head);
  std::string range = range_of(*head);
  std::string content_range;
  Answer answer{404, "not found"};
  {
    std::lock_guard guard(lock_);
    requested_.push_back(path);
    ranges_.push_back(range);
    if (auto it = answers_.find(path); it != answers_.end()) {
      answer = it->second;
      if (it->second.fail_first > 0) {
        it->second.fail_first -= 1;
        answer = Answer{answer.fail_status, "busy"};
      }
    }
  }
  if (answer.stall_before_headers) {
    hold(socket);
    return;
  }
  if (!answer.location.empty()) {
    Answer redirect;
    redirect.status = 302;
    redirect.location = answer.location;
    answer = redirect;
  }
  if (!range.empty() && answer.ranges && answer.file.empty()) {
    auto start = range_start(range);
    if (start && *start < answer.body.size()) {
      answer.status = 206;
      content_range = answer.content_range.value_or("bytes " + std::to_string(*start) + "-" +
                                                    std::to_string(answer.body.size() - 1) + "/" +
                                                    std::to_string(answer.body.size()));
      answer.body.erase(0, *start);
    } else {
      answer = Answer{416, ""};
    }
  } else if (range.empty() && answer.cut_after && answer.file.empty() && *answer.cut_after < answer.body.size()) {
    answer.declared = answer.body.size();
    answer.body.resize(*answer.cut_after);
  }
  std::uint64_t size = answer.body.size();
  std::ifstream file;
  if (!answer.file.empty()) {
    file.open(answer.file, std::ios::binary);
    size = std::filesystem::file_size(answer.file);
  }
  std::string response = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
  response += "Content-Type: application/octet-stream\r\nConnection: close\r\n";
  if (!content_range.empty()) response += "Content-Range: " + content_range + "\r\n";
  if (!answer.location.empty()) response += "Location: " + answer.location + "\r\n";
  if (answer.declared) {
    response += "Content-Length: " + std::to_string(*answer.declared) + "\r\n";
  } else if (answer.declare_length) {
    response += "Content-Length: " + std::to_string(size) + "\r\n";
  }
  response += "\r\n";
  boost::system::error_code ec;
  asio::write(socket, asio::buffer(response), ec);
  if (range.empty() && answer.file.empty() && answer.stall_after && *answer.stall_after < answer.body.size()) {
    asio::write(socket, asio::buffer(answer.body.data(), *answer.stall_after), ec);
    hold(socket);
    return;
  }
  if (answer.file.empty()) {
    asio::write(socket, asio::buffer(answer.body), ec);
  } else {
    std::vector<char> piece(1 << 20);
    while (!ec && file.read(piece.data(), static_cast<std::streamsize>(piece.size())), file.gcount() > 0) {
      asio::write(socket, asio::buffer(piece.data(), static_cast<std::size_t>(file.gcount())), ec);
    }
  }
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

}  // namespace ostrel::testing
