// A client of the loopback bridges for tests: one request with libcurl over
// HTTP/1.1 or cleartext HTTP/2 (prior knowledge), and the answer's status,
// body, the two headers every bridge answer carries and where a redirect
// points (never followed).
#pragma once

#include <string>
#include <vector>

namespace ostrel::testing {

struct LoopbackCall {
  std::string url;
  std::string method = "POST";
  std::vector<std::string> headers;  // whole header lines, "name: value"
  std::string body;
  bool http2 = false;
  bool chunked = false;  // HTTP/1.1: send the body chunked, without a length
};

struct LoopbackAnswer {
  long status = 0;  // 0 when no answer came
  long http_version = 0;  // 11 or 2
  std::string body;
  std::string content_type;
  std::string cache_control;
  std::string location;
  std::string error;  // curl's reason when no answer came
};

LoopbackAnswer loopback_post(const LoopbackCall& call);

}  // namespace ostrel::testing
