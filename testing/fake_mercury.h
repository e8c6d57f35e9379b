// A stand-in for the Mercury bank's API on 127.0.0.1: each path answers
// what the test put there (status and JSON body), every request's head is
// recorded, and an answer may stall until the client gives up or break off
// in the middle of its body. Unknown paths answer 404. As the bank does, it
// refuses with 401 any request whose Authorization is not "Bearer " and the
// API key it was made with, whatever the path.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "testing/loopback_listener.h"

namespace ostrel::testing {

class FakeMercury {
 public:
  struct Answer {
    int status = 200;
    std::string reason = "OK";
    std::string body;
    bool stall = false;      // sends nothing until the client closes (or 10 seconds)
    bool break_off = false;  // declares a longer body than it sends
  };

  static constexpr char kKey[] = "secret-key";
  static constexpr char kRefusedBody[] = R"({"errors":{"errorCode":"unauthorized","message":"Invalid API key"}})";

  explicit FakeMercury(std::string key = kKey);
  ~FakeMercury();

  // "http://127.0.0.1:<port>".
  std::string address() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }

  void serve(const std::string& path, Answer answer);
  // The heads of the requests received so far.
  std::vector<std::string> heads();

 private:
  void handle(boost::asio::ip::tcp::socket socket);

  const std::string key_;
  std::mutex lock_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> heads_;
  std::atomic<bool> closing_{false};
  // Last: stopped before what its handler touches goes.
  LoopbackListener listener_;
};

}  // namespace ostrel::testing
