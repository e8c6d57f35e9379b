// A stand-in for the download servers of the assistant install, listening
// on 127.0.0.1 on a free port: the Node.js distribution server (release
// archive and SHASUMS256.txt under /dist/v<version>/) and the npm registry
// (package tarballs under /<name>/-/<file>.tgz, which is all `npm ci` with
// a complete lock file fetches). Each path answers what the test put there,
// from memory or from a file, with or without a declared length, or a
// declared length that the body does not keep to; unknown paths answer 404.
// An answer may break off after some bytes of a whole-body request, and may
// serve "Range: bytes=N-" requests with 206 and the rest of its body. For
// the photo model's download an answer may also fail its first requests,
// redirect, name a Content-Range of its own, or stall (before its headers,
// or after some bytes) until the client closes the connection. Every
// connection is answered once and closed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "testing/loopback_listener.h"

namespace ostrel::testing {

class FakeFileServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;                          // used when `file` is empty
    std::filesystem::path file;                // streamed from disk when set
    bool declare_length = true;                // false: no Content-Length, body until close
    std::optional<std::uint64_t> declared;     // a Content-Length other than the body's
    std::optional<std::uint64_t> cut_after;    // a whole-body request gets only these bytes
    bool ranges = false;                       // answer range requests with 206
    // The photo model download's roads:
    int fail_first = 0;                        // the first requests get `fail_status` instead
    int fail_status = 503;
    std::string location;                      // set: a 302 to this address
    std::optional<std::string> content_range;  // a Content-Range of its own on 206 answers
    bool stall_before_headers = false;         // answers nothing until the client gives up
    std::optional<std::uint64_t> stall_after;  // a whole-body request gets these bytes, then nothing
  };

  FakeFileServer();

  // "http://127.0.0.1:<port>", without a trailing slash.
  std::string address() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }

  void serve(const std::string& path, Answer answer);
  void serve_text(const std::string& path, std::string body) { serve(path, Answer{200, std::move(body)}); }
  std::vector<std::string> requested();
  // The Range header of each request in order ("" without one).
  std::vector<std::string> ranges_requested();

 private:
  void handle(boost::asio::ip::tcp::socket socket);

  std::mutex lock_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> requested_;
  std::vector<std::string> ranges_;
  // Last: stopped before what its handler touches goes.
  LoopbackListener listener_;
};

}  // namespace ostrel::testing
