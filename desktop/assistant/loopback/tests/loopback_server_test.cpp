#include "desktop/assistant/loopback/loopback_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>

#include "testing/loopback_post.h"

namespace ostrel::loopback {
namespace {

namespace asio = boost::asio;
using json::Json;
using testing::LoopbackAnswer;
using testing::LoopbackCall;
using testing::loopback_post;

constexpr char kToken[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::size_t kMaxBody = 1000;
constexpr std::chrono::milliseconds kDeadline{300};

const char* error_name(BodyError error) {
  switch (error) {
    case BodyError::TooLarge: return "too large";
    case BodyError::TimedOut: return "timed out";
    case BodyError::Broken: return "broken";
  }
  return "";
}

// A server whose handler reads the body and says what it got, except for
// requests whose target ends in "refuse", which it answers without reading.
struct EchoServer {
  EchoServer() {
    ServerOptions options;
    options.path = "/echo";
    options.token = kToken;
    options.refusal = error_response(403, "Expired");
    options.body = {kMaxBody, kDeadline};
    options.handler = [](const Request& request, Body& body) -> asio::awaitable<Response> {
      if (request.target.ends_with("refuse")) co_return error_response(403, "Refused before the body");
      auto text = co_await body.read();
      if (!text) co_return error_response(400, error_name(text.error()));
      co_return Response{200, Json{{"bytes", text->size()}, {"target", request.target}}};
    };
    server = std::move(*Server::start(pool.get_executor(), std::move(options)));
  }
  ~EchoServer() {
    server.reset();
    pool.join();
  }

  LoopbackAnswer post(std::string target, std::string body, bool http2, std::vector<std::string> headers = {}) {
    if (headers.empty()) headers.push_back(std::string("Authorization: Bearer ") + kToken);
    return loopback_post({"http://127.0.0.1:" + std::to_string(server->port()) + target, "POST", std::move(headers),
                          std::move(body), http2});
  }

  asio::thread_pool pool{2};
  std::unique_ptr<Server> server;
};

class LoopbackServer : public ::testing::TestWithParam<bool> {
 protected:
  bool http2() const { return GetParam(); }
  EchoServer echo;
};

TEST_P(LoopbackServer, GateRefusesAllButAPostToItsPathWithTheExactBearer) {
  const std::string bearer = std::string("Authorization: Bearer ") + kToken;
  struct Case {
    std::string name;
    std::string method;
    std::string target;
    std::vector<std::string> headers;
    long status;
  };
  const Case cases[] = {
      {"the path and token", "POST", "/echo", {bearer}, 200},
      {"a query is ignored", "POST", "/echo?x=1", {bearer}, 200},
      {"GET", "GET", "/echo", {bearer}, 403},
      {"another path", "POST", "/other", {bearer}, 403},
      {"a slash after the path", "POST", "/echo/", {bearer}, 403},
      {"no header", "POST", "/echo", {"X-None: 1"}, 403},
      {"bearer in other case", "POST", "/echo", {std::string("Authorization: bearer ") + kToken}, 403},
      {"extra space", "POST", "/echo", {std::string("Authorization: Bearer  ") + kToken}, 403},
      {"another token", "POST", "/echo", {"Authorization: Bearer 0f8fad5b-d9cb-469f-a165-70867728950f"}, 403},
      {"a non-ASCII byte", "POST", "/echo", {bearer + "\xc3\xa9"}, 403},
      {"token in upper case", "POST", "/echo", {"Authorization: Bearer 0F8FAD5B-D9CB-469F-A165-70867728950E"}, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackAnswer answer = loopback_post({"http://127.0.0.1:" + std::to_string(echo.server->port()) + c.target,
                                           c.method, c.headers, "{}", http2()});
    EXPECT_EQ(answer.status, c.status) << answer.error;
    EXPECT_EQ(answer.content_type, "application/json");
    EXPECT_EQ(answer.cache_control, "no-store");
    EXPECT_EQ(answer.http_version, http2() ? 2 : 11);
    if (c.status == 403) EXPECT_EQ(answer.body, R"({"error":"Expired"})");
  }
}

TEST_P(LoopbackServer, BodyIsReadUpToItsLimit) {
  struct Case {
    std::string name;
    std::size_t size;
    long status;
    std::string body;
  };
  const Case cases[] = {
      {"empty", 0, 200, R"({"bytes":0,"target":"/echo"})"},
      {"at the limit", kMaxBody, 200, R"({"bytes":1000,"target":"/echo"})"},
      {"one byte over", kMaxBody + 1, 400, R"({"error":"too large"})"},
      {"far over", 200'000, 400, R"({"error":"too large"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackAnswer answer = echo.post("/echo", std::string(c.size, 'x'), http2());
    EXPECT_EQ(answer.status, c.status) << answer.error;
    EXPECT_EQ(answer.body, c.body);
  }
}

TEST_P(LoopbackServer, ARefusalBeforeTheBodyReachesAClientStillSendingOne) {
  LoopbackAnswer answer = echo.post("/echo?refuse", std::string(500'000, 'x'), http2());
  EXPECT_EQ(answer.status, 403) << answer.error;
  EXPECT_EQ(answer.body, R"({"error":"Refused before the body"})");
  // The server still serves the next connection.
  EXPECT_EQ(echo.post("/echo", "{}", http2()).status, 200);
}

INSTANTIATE_TEST_SUITE_P(Protocols, LoopbackServer, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Http2" : "Http1"; });

TEST(LoopbackServerHttp1, ChunkedBodyCountsAgainstTheLimitAsItComes) {
  EchoServer echo;
  std::string url = "http://127.0.0.1:" + std::to_string(echo.server->port()) + "/echo";
  std::vector<std::string> bearer{std::string("Authorization: Bearer ") + kToken};
  LoopbackAnswer fits = loopback_post({url, "POST", bearer, std::string(kMaxBody, 'x'), false, true});
  EXPECT_EQ(fits.body, R"({"bytes":1000,"target":"/echo"})");
  LoopbackAnswer over = loopback_post({url, "POST", bearer, std::string(kMaxBody + 1, 'x'), false, true});
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(over.body, R"({"error":"too large"})");
}

// Sends `bytes` on a fresh connection, never finishes the body, and gives
// everything the server sends until it closes.
std::string stall(std::uint16_t port, const std::string& bytes) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  asio::write(socket, asio::buffer(bytes));
  std::string got;
  boost::system::error_code ec;
  asio::read(socket, asio::dynamic_buffer(got), ec);
  return got;
}

TEST(LoopbackServerHttp1, StalledBodyIsAnsweredAtTheDeadline) {
  EchoServer echo;
  std::string head = std::string("POST /echo HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ") + kToken +
                     "\r\nContent-Length: 10\r\n\r\n{\"a\"";
  auto started = std::chrono::steady_clock::now();
  std::string got = stall(echo.server->port(), head);
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(got.starts_with("HTTP/1.1 400")) << got;
  EXPECT_TRUE(got.ends_with(R"({"error":"timed out"})")) << got;
  EXPECT_GE(waited, kDeadline);
}

TEST(LoopbackServerHttp1, KeepsAConnectionForTheNextRequest) {
  EchoServer echo;
  std::string one = std::string("POST /echo HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ") + kToken +
                    "\r\nContent-Length: 2\r\n\r\n{}";
  std::string last = std::string("POST /echo?2 HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Bearer ") +
                     kToken + "\r\nContent-Length: 2\r\n\r\n{}";
  std::string got = stall(echo.server->port(), one + last);
  EXPECT_NE(got.find(R"({"bytes":2,"target":"/echo"})"), std::string::npos) << got;
  EXPECT_NE(got.find(R"({"bytes":2,"target":"/echo?2"})"), std::string::npos) << got;
}

TEST(LoopbackServerLife, DroppingTheServerClosesItsPortAndOpenConnections) {
  auto echo = std::make_unique<EchoServer>();
  std::uint16_t port = echo->server->port();
  std::string head = std::string("POST /echo HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ") + kToken +
                     "\r\nContent-Length: 10\r\n\r\n";
  std::thread stalled([&] { EXPECT_EQ(stall(port, head), ""); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  echo->server.reset();
  stalled.join();
  LoopbackAnswer after = loopback_post({"http://127.0.0.1:" + std::to_string(port) + "/echo", "POST", {}, "{}"});
  EXPECT_EQ(after.status, 0);
}

TEST(LoopbackGate, TextBodyKeepsTheByteLimit) {
  asio::io_context io;
  std::expected<std::string, BodyError> fits, over;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    TextBody small("abc", 3);
    fits = co_await small.read();
    TextBody large("abcd", 3);
    over = co_await large.read();
  }, asio::detached);
  io.run();
  EXPECT_EQ(fits, "abc");
  EXPECT_EQ(over, std::unexpected(BodyError::TooLarge));
}

}  // namespace
}  // namespace ostrel::loopback
