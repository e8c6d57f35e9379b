#include "desktop/sign_in/loopback_callback.h"

#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "desktop/sign_in/tests/task_runner.h"

namespace {

using namespace ostrel;
using namespace ostrel::ostrel_account;
using sign_in_testing::error_of;
using namespace std::chrono_literals;

constexpr char kState[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }
std::string callback(const std::string& query) { return get(std::string(kCallbackPrefix) + query); }

// One browser connection: sends the bytes and gives what came back before
// the listener closed the connection ("" for no reply at all).
std::string browser_send(std::uint16_t port, const std::string& bytes, std::chrono::milliseconds pause = 0ms) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return "refused";
  }
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::this_thread::sleep_for(pause);
  std::string reply;
  char buffer[1024];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 5000) > 0) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

std::string body_of(const std::string& reply) {
  auto end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "" : reply.substr(end + 4);
}

struct Waiting {
  app::Runtime runtime;
  app::Runtime::Executor strand = runtime.executor();  // the task's
  std::atomic<std::uint64_t> generation{7};
  CallbackListener listener;
  std::future<std::expected<std::string, std::string>> result;

  explicit Waiting(CallbackLimits limits = {}) : listener(CallbackListener::open(strand).value()) {
    std::string state = kState;
    result = boost::asio::co_spawn(strand, receive_code(listener, state, generation, 7, limits),
                                   boost::asio::use_future);
  }
  ~Waiting() { runtime.stop(); }

  std::expected<std::string, std::string> outcome() {
    if (result.wait_for(10s) != std::future_status::ready) return std::unexpected(std::string("still waiting"));
    return result.get();
  }
  bool still_waiting() { return result.wait_for(100ms) == std::future_status::timeout; }
};

TEST(LoopbackCallback, CallbackCodeTable) {
  struct Case {
    std::string target;
    std::expected<std::string, CallbackFailure> result;
  };
  auto err = [](const char* text) { return std::unexpected(CallbackFailure{CallbackRefusal::Unusable, text}); };
  const auto declined = std::unexpected(CallbackFailure{CallbackRefusal::Declined, kDeclinedText});
  std::string s = kState;
  const Case cases[] = {
      {"/oauth/callback?code=abc&state=" + s, "abc"},
      {"/oauth/callback?state=" + s + "&code=abc&iss=x&flag", "abc"},
      {"/oauth/callback?code=a+b&state=" + s, "a b"},
      {"/oauth/callback?code=%41%2b%zz&state=" + s, "A+%zz"},
      {"/oauth/callback?code=&state=" + s, err(kMissingCodeText)},
      {"/oauth/callback?code&state=" + s, err(kMissingCodeText)},
      {"/oauth/callback?code=a&code=b&state=" + s, err(kMissingParameterText)},
      {"/oauth/callback?state=" + s, err(kMissingParameterText)},
      {"/oauth/callback?code=abc", err(kMissingParameterText)},
      {"/oauth/callback?code=abc&state=" + s + "&state=" + s, err(kMissingParameterText)},
      {"/oauth/callback?code=abc&state=other", err(kStateMismatchText)},
      {"/oauth/callback?code=abc&state=" + s.substr(1), err(kStateMismatchText)},
      {"/oauth/callback?error=access_denied&state=" + s, declined},
      {"/oauth/callback?error&code=abc&state=" + s, declined},
      {"/oauth/callback?error=access_denied&state=other", err(kStateMismatchText)},
      {"/oauth/callbackx?code=abc&state=" + s, err(kUnexpectedPathText)},
      {"/oauth/callback/?code=abc&state=" + s, err(kUnexpectedPathText)},
      {"/OAUTH/callback?code=abc&state=" + s, err(kUnexpectedPathText)},
      {"/oauth/callback?Code=abc&state=" + s, err(kMissingParameterText)},
  };
  for (const auto& c : cases) EXPECT_EQ(callback_code(c.target, kState), c.result) << c.target;
}

TEST(LoopbackCallback, ReplyHeadAndBodies) {
  EXPECT_EQ(callback_reply(true),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nCache-Control: no-store\r\n"
            "Content-Security-Policy: default-src 'none'\r\nContent-Length: 42\r\nConnection: close\r\n\r\n"
            "Ostrel sign-in received. Return to Ostrel.");
  EXPECT_TRUE(callback_reply(false).ends_with("Content-Length: 44\r\nConnection: close\r\n\r\n"
                                              "Sign-in callback rejected. Return to Ostrel."));
}

TEST(LoopbackCallback, ListensOnLoopbackWithTheRedirectAddress) {
  app::Runtime runtime;
  auto listener = CallbackListener::open(runtime.executor());
  ASSERT_TRUE(listener);
  EXPECT_NE(listener->port(), 0);
  EXPECT_EQ(listener->redirect_uri(), "http://127.0.0.1:" + std::to_string(listener->port()) + "/oauth/callback");
  EXPECT_EQ(listener->acceptor().local_endpoint().address().to_string(), "127.0.0.1");
}

TEST(LoopbackCallback, AcceptsTheFirstCallbackWithTheAttemptsState) {
  Waiting w;
  std::string reply = browser_send(w.listener.port(), callback("code=xyz&state=" + std::string(kState)));
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  EXPECT_NE(reply.find("Content-Length: 42\r\n"), std::string::npos);
  EXPECT_EQ(body_of(reply), kAcceptedBody);
  EXPECT_EQ(w.outcome().value_or(""), "xyz");
}

TEST(LoopbackCallback, RejectsOtherCallbacksAndKeepsWaiting) {
  Waiting w;
  std::uint16_t port = w.listener.port();
  EXPECT_EQ(body_of(browser_send(port, callback("code=xyz&state=wrong"))), kRejectedBody);
  EXPECT_EQ(body_of(browser_send(port, callback("state=" + std::string(kState)))), kRejectedBody);
  EXPECT_EQ(body_of(browser_send(port, get("/oauth/callbackx?code=a&state=" + std::string(kState)))), "");
  EXPECT_TRUE(w.still_waiting());
  EXPECT_EQ(body_of(browser_send(port, callback("code=second&state=" + std::string(kState)))), kAcceptedBody);
  EXPECT_EQ(w.outcome().value_or(""), "second");
}

TEST(LoopbackCallback, ClosesWhatIsNotAGetOfTheCallbackPathWithoutAWord) {
  Waiting w;
  std::uint16_t port = w.listener.port();
  std::string query = "code=xyz&state=" + std::string(kState);
  const std::string requests[] = {
      "POST /oauth/callback?" + query + " HTTP/1.1\r\n\r\n",
      "get /oauth/callback?" + query + " HTTP/1.1\r\n\r\n",
      "GET /other?" + query + " HTTP/1.1\r\n\r\n",
      "GET /oauth/callback HTTP/1.1\r\n\r\n",
      "GET\r\n\r\n",
      "\r\n\r\n",
  };
  for (const auto& r : requests) EXPECT_EQ(browser_send(port, r), "") << r;
  EXPECT_TRUE(w.still_waiting());
  EXPECT_EQ(body_of(browser_send(port, callback(query))), kAcceptedBody);
  EXPECT_EQ(w.outcome().value_or(""), "xyz");
}

TEST(LoopbackCallback, ADeclinedSignInEndsTheWait) {
  Waiting w;
  std::uint16_t port = w.listener.port();
  EXPECT_EQ(body_of(browser_send(port, callback("error=access_denied&state=wrong"))), kRejectedBody);
  EXPECT_TRUE(w.still_waiting());
  EXPECT_EQ(body_of(browser_send(port, callback("error=access_denied&state=" + std::string(kState)))), kRejectedBody);
  EXPECT_EQ(error_of(w.outcome()), kDeclinedText);
}

TEST(LoopbackCallback, ASlowRequestIsClosedAfterTheReadLimit) {
  CallbackLimits limits;
  limits.read_limit = 300ms;
  Waiting w(limits);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(browser_send(w.listener.port(), "GET /oauth/callback?code=a&state=" + std::string(kState)), "");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
  EXPECT_EQ(body_of(browser_send(w.listener.port(), callback("code=late&state=" + std::string(kState)))), kAcceptedBody);
  EXPECT_EQ(w.outcome().value_or(""), "late");
}

TEST(LoopbackCallback, AnOversizedRequestIsJudgedOnItsFirstLine) {
  Waiting w;
  std::string line = "GET /oauth/callback?code=big&state=" + std::string(kState) + " HTTP/1.1\r\nX-Fill: ";
  std::string request = line + std::string(20000 - line.size(), 'a');  // no end of head within 8192 bytes
  std::string reply = browser_send(w.listener.port(), request);
  EXPECT_EQ(w.outcome().value_or(""), "big");
}

TEST(LoopbackCallback, CancellationEndsTheWaitWithinASlice) {
  Waiting w;
  std::this_thread::sleep_for(50ms);
  auto moved = std::chrono::steady_clock::now();
  w.generation.fetch_add(1);
  EXPECT_EQ(error_of(w.outcome()), kSignInCancelledText);
  EXPECT_LT(std::chrono::steady_clock::now() - moved, 600ms);
}

TEST(LoopbackCallback, TheWholeWaitIsBounded) {
  CallbackLimits limits;
  limits.whole_wait = 400ms;
  Waiting w(limits);
  // A connection that never finishes its request is cut off by the whole wait.
  std::thread browser([port = w.listener.port()] { browser_send(port, "GET /oauth/callback?x", 0ms); });
  EXPECT_EQ(error_of(w.outcome()), kSignInTimedOutText);
  browser.join();
}

// A browser that comes back as an accept slice ends, while the task's strand
// is busy across that end, finds its callback answered: the slice's timer
// reaches the strand first, and the connection it raced must not be dropped.
TEST(LoopbackCallback, ACallbackAtTheEndOfASliceIsAnsweredWhileTheStrandIsBusy) {
  CallbackLimits limits;
  limits.accept_slice = 200ms;
  limits.whole_wait = 3s;
  auto started = std::chrono::steady_clock::now();
  Waiting w(limits);
  std::this_thread::sleep_for(50ms);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  boost::asio::post(w.strand, [released] { released.wait(); });
  // The slice's timer is due at 200 ms and waits behind the busy strand; the
  // browser connects after it.
  std::this_thread::sleep_until(started + 300ms);
  std::string reply;
  std::thread browser(
      [&reply, port = w.listener.port()] { reply = browser_send(port, callback("code=edge&state=" + std::string(kState))); });
  std::this_thread::sleep_for(50ms);
  release.set_value();
  browser.join();
  EXPECT_EQ(body_of(reply), kAcceptedBody);
  EXPECT_EQ(w.outcome().value_or(""), "edge");
}

TEST(LoopbackCallback, AClosedListenerRefusesLateCallbacks) {
  std::uint16_t port = 0;
  {
    Waiting w;
    port = w.listener.port();
    browser_send(port, callback("code=xyz&state=" + std::string(kState)));
    EXPECT_TRUE(w.outcome());
    w.listener.close();
  }
  EXPECT_EQ(browser_send(port, callback("code=xyz&state=" + std::string(kState))), "refused");
}

TEST(LoopbackCallback, FormDecoding) {
  auto pairs = parse_form("a=1&&b&c=x+y%20z&=v&d=%E2%82%AC&e=%FF");
  std::vector<std::pair<std::string, std::string>> expected = {
      {"a", "1"}, {"b", ""}, {"c", "x y z"}, {"", "v"}, {"d", "\xE2\x82\xAC"}, {"e", "\xEF\xBF\xBD"}};
  EXPECT_EQ(pairs, expected);
}

}  // namespace
