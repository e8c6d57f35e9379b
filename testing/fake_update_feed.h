// A stand-in for the storage host of the update feed, listening on
// 127.0.0.1 on a free port. Each path answers what the test put there (the
// feed document, an archive, an error status); unknown paths answer 404.
// Requests are recorded with the headers the updater sends.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "core/bytes.h"
#include "testing/loopback_listener.h"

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

  std::string address() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }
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
  void handle(boost::asio::ip::tcp::socket socket);

  std::mutex lock_;
  std::map<std::string, Answer> answers_;
  std::vector<Request> requests_;
  // Last: stopped before what its handler touches goes.
  LoopbackListener listener_;
};

}  // namespace ostrel::testing
