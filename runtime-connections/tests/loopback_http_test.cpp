#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "testing/run_task.h"
#include "runtime-connections/loopback_http.h"
#include "testing/fake_model_server.h"

namespace ostrel::runtimes::local {
namespace {

using ostrel::testing::FakeModelServer;
using namespace std::chrono_literals;

// Runs one coroutine to completion on a private io_context.
using ostrel::testing::run;

Endpoint endpoint_of(const FakeModelServer& server) { return *Endpoint::parse(server.address()); }

boost::asio::awaitable<Result<std::string>> get_body(const Endpoint& endpoint, const std::string& path,
                                                    Clock::duration budget) {
  static const std::atomic<bool> never{false};
  auto deadline = Clock::now() + budget;
  auto response = co_await request(endpoint, deadline, "GET", path, never);
  if (!response) co_return std::unexpected(response.error());
  co_return co_await response->body(deadline, never);
}

TEST(LoopbackHttp, ReadsBodiesOfEveryFraming) {
  FakeModelServer server;
  server.answer_raw("/chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 999\r\n\r\n"
                                "1a;foo=bar\r\nabcdefghijklmnopqrstuvwxyz\r\n3\r\nxyz\r\n0\r\n\r\n");
  server.answer_raw("/until-close", "HTTP/1.1 200 OK\r\n\r\nall of it");
  server.answer_raw("/length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello and more");
  struct Case {
    const char* path;
    std::string body;
  };
  const Case cases[] = {{"/chunked", "abcdefghijklmnopqrstuvwxyzxyz"}, {"/until-close", "all of it"}, {"/length", "hello"}};
  for (const auto& c : cases) {
    auto body = run(get_body(endpoint_of(server), c.path, 3s));
    ASSERT_TRUE(body) << c.path << ": " << body.error();
    EXPECT_EQ(*body, c.body) << c.path;
  }
  ASSERT_FALSE(server.requests().empty());
  EXPECT_EQ(server.requests().front().host, "127.0.0.1:" + std::to_string(server.port()));
}

TEST(LoopbackHttp, EveryFailureIsOneSentence) {
  FakeModelServer server;
  server.answer_raw("/early", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
  server.answer_raw("/huge", "HTTP/1.1 200 OK\r\nContent-Length: 2000001\r\n\r\n");
  server.answer_raw("/bad-length", "HTTP/1.1 200 OK\r\nContent-Length: -4\r\n\r\n");
  server.answer_raw("/not-http", "SSH-2.0-OpenSSH\r\n\r\n");
  server.answer_raw("/bad-chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
  server.answer_raw("/chunk-not-text", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;\xFF\r\nabc\r\n0\r\n\r\n");
  server.answer_raw("/big-chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                       [] {
                                         std::string s;
                                         std::string chunk(1'000'000, 'a');
                                         for (int i = 0; i < 3; ++i) s += "f4240\r\n" + chunk + "\r\n";
                                         return s + "0\r\n\r\n";
                                       }());
  server.answer_raw("/long-head", "HTTP/1.1 200 OK\r\n" + std::string(100'000, 'x') + "\r\n\r\n");
  server.stay_silent("/silent");
  struct Case {
    const char* path;
    const char* text;
  };
  const Case cases[] = {
      {"/early", kEndedEarlyText},
      {"/huge", kTooLargeText},
      {"/bad-length", kInvalidResponseText},
      {"/not-http", kNotCompatibleText},
      {"/bad-chunk", kInvalidResponseText},
      {"/chunk-not-text", kInvalidResponseText},
      {"/big-chunks", kTooLargeText},
      {"/long-head", kNotCompatibleText},
      {"/silent", kTimedOutText},
  };
  for (const auto& c : cases) {
    auto body = run(get_body(endpoint_of(server), c.path, 800ms));
    ASSERT_FALSE(body) << c.path;
    EXPECT_EQ(body.error(), c.text) << c.path;
  }
}

TEST(LoopbackHttp, GetJsonNamesTheStatusAndRefusesNonJson) {
  FakeModelServer server;
  server.answer_json("/v1/models", R"({"error":"no"})", 500);
  server.answer_raw("/text", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
  auto status = run(get_json(endpoint_of(server), Clock::now() + 2s, "/v1/models"));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "The local server answered HTTP 500");
  auto text = run(get_json(endpoint_of(server), Clock::now() + 2s, "/text"));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), kNotCompatibleText);
}

TEST(LoopbackHttp, NothingListeningAndCancellation) {
  std::uint16_t port;
  { FakeModelServer gone; port = gone.port(); }
  auto refused = run(get_json(*Endpoint::parse("http://127.0.0.1:" + std::to_string(port)), Clock::now() + 2s, "/v1/models"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kNotRunningText);

  FakeModelServer server;
  server.stay_silent("/silent");
  std::atomic<bool> cancel{false};
  boost::asio::io_context io;
  auto started = Clock::now();
  auto future = boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<Result<std::string>> {
        auto deadline = Clock::now() + 10s;
        auto response = co_await request(endpoint_of(server), deadline, "GET", "/silent", cancel);
        if (!response) co_return std::unexpected(response.error());
        co_return "unexpected";
      },
      boost::asio::use_future);
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancel = true;
  });
  io.run();
  canceller.join();
  auto result = future.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kCancelledText);
  EXPECT_LT(Clock::now() - started, 2s);
}

}  // namespace
}  // namespace ostrel::runtimes::local

namespace ostrel::runtimes::local {
namespace {

// Long ASCII runs are checked a word at a time: a bad byte is found
// wherever it sits in or after them.
TEST(LoopbackHttp, Utf8IsCheckedAtEveryPlace) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  const std::string run(19, 'a');
  const Case cases[] = {
      {"ascii", run, true},
      {"two-byte after the run", run + "caf\xC3\xA9", true},
      {"four-byte inside", run.substr(0, 8) + "\xF0\x9F\x98\x80" + run, true},
      {"lone continuation after a word", run.substr(0, 8) + "\x80", false},
      {"lone continuation in the tail", run + "\x80", false},
      {"cut sequence at the end", run + "\xC3", false},
      {"surrogate", run.substr(0, 16) + "\xED\xA0\x80", false},
      {"overlong", run.substr(0, 7) + "\xC0\xAF" + run, false},
      {"high byte in the ninth place", run.substr(0, 8) + "\xFF" + run, false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.text), c.valid) << c.name;
}

}  // namespace
}  // namespace ostrel::runtimes::local
