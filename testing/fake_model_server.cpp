#include "testing/fake_model_server.h"

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "core/json.h"

namespace ostrel::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

std::string status_text(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

FakeModelServer::FakeModelServer(std::uint16_t port)
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)) {
  port_ = acceptor_.local_endpoint().port();
  thread_ = std::thread([this] { serve(); });
}

FakeModelServer::~FakeModelServer() {
  stopping_ = true;
  // Wake the blocking accept with a connection of our own.
  boost::system::error_code ec;
  tcp::socket wake(io_);
  wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
  thread_.join();
}

void FakeModelServer::answer_json(const std::string& path, const std::string& body, int status) {
  std::string response = "HTTP/1.1 " + std::to_string(status) + " " + status_text(status) +
                         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n\r\n" + body;
  answer_raw(path, response);
}

void FakeModelServer::answer_raw(const std::string& path, const std::string& bytes) {
  std::lock_guard guard(lock_);
  raw_[path] = bytes;
}

void FakeModelServer::stay_silent(const std::string& path) { answer_raw(path, ""); }

void FakeModelServer::offer_models(const std::vector<std::string>& ids) {
  json::Json data = json::Json::array();
  for (const auto& id : ids) data.push_back({{"id", id}, {"object", "model"}});
  answer_json("/v1/models", json::dump({{"object", "list"}, {"data", data}}));
}

std::vector<FakeModelServer::Request> FakeModelServer::requests() {
  std::lock_guard guard(lock_);
  return requests_;
}

void FakeModelServer::serve() {
  while (true) {
    boost::system::error_code ec;
    tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    if (stopping_) return;
    if (!ec) handle(std::move(socket));
  }
}

void FakeModelServer::handle(tcp::socket socket) {
  asio::streambuf buffer;
  boost::system::error_code ec;
  asio::read_until(socket, buffer, "\r\n\r\n", ec);
  if (ec) return;
  std::string head(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
  Request request;
  auto first_space = head.find(' ');
  auto second_space = head.find(' ', first_space + 1);
  request.method = head.substr(0, first_space);
  request.path = head.substr(first_space + 1, second_space - first_space - 1);
  if (auto host = head.find("\r\nHost: "); host != std::string::npos) {
    auto end = head.find("\r\n", host + 2);
    request.host = head.substr(host + 8, end - host - 8);
  }
  std::string response;
  bool known = false;
  {
    std::lock_guard guard(lock_);
    requests_.push_back(request);
    if (auto it = raw_.find(request.path); it != raw_.end()) {
      known = true;
      response = it->second;
    }
  }
  if (!known) {
    std::string body = R"({"error":{"message":"not found"}})";
    response = "HTTP/1.1 404 Not Found\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  if (response.empty()) {
    // Silent: keep the connection open until the server stops.
    std::lock_guard guard(lock_);
    held_.push_back(std::move(socket));
    return;
  }
  asio::write(socket, asio::buffer(response), ec);
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

}  // namespace ostrel::testing
