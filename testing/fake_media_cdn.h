// A stand-in for the Instagram media CDN: HTTPS on 127.0.0.1 on a free
// port, with a certificate for the CDN's host names signed by a test CA
// that it makes with `openssl` in a folder of its own. The program reaches
// it through AppOptions::media_connect_to and media_ca_file, so media
// addresses keep their real host names (and no port). Each path answers
// what the test put there; an answer can be held until `release`, to keep
// downloads running. Connections are answered one after another and closed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "testing/loopback_listener.h"
#include "testing/temp_folder.h"

namespace ostrel::testing {

class FakeMediaCdn {
 public:
  struct Answer {
    int status = 200;
    std::string content_type;
    std::string body;
    std::optional<std::uint64_t> declared;  // a Content-Length other than the body's
    bool hold = false;                      // wait for `release` before answering
    bool length_first = false;              // Content-Length before Content-Type
  };

  FakeMediaCdn();
  ~FakeMediaCdn();

  std::string connect_to() const { return "127.0.0.1:" + std::to_string(listener_.port()); }
  std::filesystem::path ca_file() const { return folder_.path() / "ca.pem"; }

  void serve(const std::string& path, Answer answer);
  std::vector<std::string> requested();
  // Lets every held answer go, now and later.
  void release();

 private:
  void handle(boost::asio::ip::tcp::socket socket);

  TempFolder folder_{"media-cdn"};
  boost::asio::ssl::context tls_;
  std::mutex lock_;
  std::condition_variable released_;
  bool releasing_ = false;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> requested_;
  // Last: stopped before what its handler touches goes.
  LoopbackListener listener_;
};

}  // namespace ostrel::testing
