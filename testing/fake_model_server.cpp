#include "testing/fake_model_server.h"

#include <cstdio>
#include <thread>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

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

std::string header_value(const std::string& head, std::string_view name) {
  std::string wanted = "\r\n" + std::string(name) + ": ";
  auto at = head.find(wanted);
  if (at == std::string::npos) return "";
  auto end = head.find("\r\n", at + 2);
  return head.substr(at + wanted.size(), end - at - wanted.size());
}

std::string chunk(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + std::string(data) + "\r\n";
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
  answer_pieces(path, {{bytes}});
}

void FakeModelServer::stay_silent(const std::string& path) { answer_pieces(path, {}, true); }

void FakeModelServer::answer_pieces(const std::string& path, std::vector<Piece> pieces, bool then_silent) {
  std::lock_guard guard(lock_);
  answers_[path] = {std::move(pieces), then_silent};
}

namespace {

std::vector<FakeModelServer::Piece> stream_pieces(const std::vector<std::string>& body, FakeModelServer::Framing framing,
                                                  std::chrono::milliseconds pause, bool then_silent) {
  const bool chunked = framing == FakeModelServer::Framing::Chunked;
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n";
  if (chunked) head += "Transfer-Encoding: chunked\r\n";
  std::vector<FakeModelServer::Piece> pieces = {{head + "\r\n"}};
  for (const auto& bytes : body) pieces.push_back({chunked ? chunk(bytes) : bytes, pause});
  if (chunked && !then_silent) pieces.push_back({"0\r\n\r\n", pause});
  return pieces;
}

}  // namespace

void FakeModelServer::stream(const std::string& path, const std::vector<std::string>& body, Framing framing,
                             std::chrono::milliseconds pause, bool then_silent) {
  answer_pieces(path, stream_pieces(body, framing, pause, then_silent), then_silent);
}

void FakeModelServer::stream_when(const std::string& path, const std::string& needle,
                                  const std::vector<std::string>& body, Framing framing,
                                  std::chrono::milliseconds pause) {
  std::lock_guard guard(lock_);
  matched_.push_back({path, needle, {stream_pieces(body, framing, pause, false), false}});
}

void FakeModelServer::offer_models(const std::vector<std::string>& ids) {
  json::Json data = json::Json::array();
  for (const auto& id : ids) data.push_back({{"id", id}, {"object", "model"}});
  answer_json("/v1/models", json::dump({{"object", "list"}, {"data", data}}));
}

std::vector<FakeModelServer::Request> FakeModelServer::requests() {
  std::lock_guard guard(lock_);
  return requests_;
}

std::string FakeModelServer::event(const json::Json& value) { return "data: " + json::dump(value) + "\n\n"; }

std::string FakeModelServer::content_event(std::string_view text) {
  return event({{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}});
}

void FakeModelServer::before_answer(const std::string& path, std::function<void()> step) {
  std::lock_guard guard(lock_);
  before_[path] = std::move(step);
}

void FakeModelServer::handle(tcp::socket socket) {
  auto read = read_request_head(socket);
  if (!read) return;
  // What the head reader took beyond the empty line is the body's start.
  std::string head = read->substr(0, read->find("\r\n\r\n") + 4);
  Request request;
  request.body = read->substr(head.size());
  auto first_space = head.find(' ');
  auto second_space = head.find(' ', first_space + 1);
  request.method = head.substr(0, first_space);
  request.path = head.substr(first_space + 1, second_space - first_space - 1);
  request.host = header_value(head, "Host");
  std::size_t length = 0;
  if (auto declared = header_value(head, "Content-Length"); !declared.empty()) length = std::stoul(declared);
  if (request.body.size() < length) {
    std::string rest(length - request.body.size(), '\0');
    boost::system::error_code ec;
    asio::read(socket, asio::buffer(rest), ec);
    if (ec) return;
    request.body += rest;
  }

  Answer answer;
  bool known = false;
  {
    std::lock_guard guard(lock_);
    requests_.push_back(request);
    for (const auto& m : matched_) {
      if (m.path == request.path && request.body.find(m.needle) != std::string::npos) {
        known = true;
        answer = m.answer;
        break;
      }
    }
    if (auto it = answers_.find(request.path); !known && it != answers_.end()) {
      known = true;
      answer = it->second;
    }
  }
  std::function<void()> step;
  {
    std::lock_guard guard(lock_);
    if (auto it = before_.find(request.path); it != before_.end()) step = it->second;
  }
  if (step) step();
  if (!known) {
    std::string body = R"({"error":{"message":"not found"}})";
    answer.pieces = {{"HTTP/1.1 404 Not Found\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body}};
  }
  boost::system::error_code ec;
  for (const auto& piece : answer.pieces) {
    if (piece.pause.count() > 0) std::this_thread::sleep_for(piece.pause);
    asio::write(socket, asio::buffer(piece.bytes), ec);
    if (ec) return;  // the client went away
  }
  if (answer.then_silent) {
    // Keep the connection open until the server stops.
    std::lock_guard guard(lock_);
    held_.push_back(std::move(socket));
    return;
  }
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

}  // namespace ostrel::testing
