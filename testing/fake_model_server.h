// A stand-in for a local model server with an OpenAI-style interface,
// listening on 127.0.0.1 on a free port (or a chosen one). Each path answers
// with a response given by the test: a plain JSON answer, or raw bytes
// written as they are (for malformed or chunked replies), or silence (the
// connection is accepted and never answered). Unknown paths answer 404.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "testing/loopback_listener.h"

namespace ostrel::testing {

class FakeModelServer {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::string host;
  };

  // Port 0 picks a free port.
  explicit FakeModelServer(std::uint16_t port = 0);
  ~FakeModelServer();

  std::uint16_t port() const { return listener_.port(); }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port()); }

  void answer_json(const std::string& path, const std::string& body, int status = 200);
  void answer_raw(const std::string& path, const std::string& bytes);
  void stay_silent(const std::string& path);

  // Answers /v1/models with these ids (and no /api/tags).
  void offer_models(const std::vector<std::string>& ids);

  std::vector<Request> requests();

 private:
  void handle(boost::asio::ip::tcp::socket socket);

  std::mutex lock_;
  std::map<std::string, std::string> raw_;  // path -> whole response; empty: silent
  std::vector<Request> requests_;
  std::vector<boost::asio::ip::tcp::socket> held_;
  // Last: stopped before what its handler touches goes.
  LoopbackListener listener_;
};

}  // namespace ostrel::testing
