#include "testing/fake_file_server.h"

#include <fstream>

#include <boost/asio/write.hpp>

namespace ostrel::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    default: return "Status";
  }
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

void FakeFileServer::handle(tcp::socket socket) {
  auto head = read_request_head(socket);
  if (!head) return;
  std::string path = path_of(*head);
  Answer answer{404, "not found"};
  {
    std::lock_guard guard(lock_);
    requested_.push_back(path);
    if (auto it = answers_.find(path); it != answers_.end()) answer = it->second;
  }
  std::uint64_t size = answer.body.size();
  std::ifstream file;
  if (!answer.file.empty()) {
    file.open(answer.file, std::ios::binary);
    size = std::filesystem::file_size(answer.file);
  }
  std::string response = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
  response += "Content-Type: application/octet-stream\r\nConnection: close\r\n";
  if (answer.declared) {
    response += "Content-Length: " + std::to_string(*answer.declared) + "\r\n";
  } else if (answer.declare_length) {
    response += "Content-Length: " + std::to_string(size) + "\r\n";
  }
  response += "\r\n";
  boost::system::error_code ec;
  asio::write(socket, asio::buffer(response), ec);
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
