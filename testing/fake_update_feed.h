// A stand-in for the storage host of the update feed, listening on
// 127.0.0.1 on a free port. Each path answers what the test put there (the
// feed document, an archive, an error status); unknown paths answer 404.
// Requests are recorded with the headers the updater sends.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/bytes.h"

namespace ostrel::testing {

inline constexpr char kFeedPath[] = "/storage/v1/object/public/ostrel-storage/desktop/releases/latest.json";

class FakeUpdateFeed {
 public:
  struct Request {
    std::string path;
    std::string accept;
    std::string user_agent;
  };

  FakeUpdateFeed();
  ~FakeUpdateFeed();

  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string feed_url() const { return address() + kFeedPath; }

  void serve(const std::string& path, const std::string& body, int status = 200,
             const std::string& content_type = "application/octet-stream");
  void serve(const std::string& path, const Bytes& body);
  std::vector<Request> requests();
  std::vector<Request> requests_for(const std::string& path);

 private:
  struct Answer {
    int status;
    std::string content_type;
    std::string body;
  };
  void run();
  void handle(boost::asio::ip::tcp::socket socket);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex lock_;
  std::map<std::string, Answer> answers_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace ostrel::testing
