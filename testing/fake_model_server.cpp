#include "testing/fake_model_server.h"

#include "core/json.h"

namespace ostrel::testing {

using tcp = boost::asio::ip::tcp;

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
    : listener_(port, [this](tcp::socket socket) { handle(std::move(socket)); }) {}

FakeModelServer::~FakeModelServer() {
  // The held connections belong to the listener's I/O context: they go
  // once its thread has stopped and before the context does.
  listener_.stop();
  held_.clear();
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

void FakeModelServer::handle(tcp::socket socket) {
  auto read = read_request_head(socket);
  if (!read) return;
  const std::string& head = *read;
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
  answer_and_close(socket, response);
}

}  // namespace ostrel::testing
