// The relay connection against the loopback relay: the challenge, request
// ids, time-outs, late and unclaimed replies, malformed frames, a close with
// requests waiting, and one wss connection.
#include "msg/chat/conn.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "testing/msg_relay/msg_relay.h"
#include "testing/temp_folder.h"

namespace ostrel::msg {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using testing::MsgRelay;

// Runs one test body to its end on a loop of its own.
template <typename T>
T run(std::function<asio::awaitable<T>()> body) {
  asio::io_context io;
  std::optional<T> out;
  asio::co_spawn(io, body(), [&](std::exception_ptr e, T value) {
    if (e) std::rethrow_exception(e);
    out = std::move(value);
  });
  io.run();
  return std::move(*out);
}

// Time-outs these tests wait out; long enough for a loaded machine to open
// the connection and answer the requests meant to be answered.
constexpr auto kShortWait = 2s;

Request get_list() { return Request{0, req::GetDeviceList{*Handle::parse("nobody@x.org")}}; }

TEST(RelayConn, ChallengeAndRequestIds) {
  MsgRelay relay;
  auto outcome = run<std::string>([&]() -> asio::awaitable<std::string> {
    auto conn = co_await RelayConn::connect(relay.url(), 5s);
    if (!conn) co_return to_string(conn.error());
    EXPECT_EQ((*conn)->challenge_domain(), "relay.test");
    EXPECT_EQ((*conn)->next_request_id(), 1u);
    auto reply = co_await (*conn)->request(get_list());
    if (!reply) co_return to_string(reply.error());
    EXPECT_EQ(reply->request_id(), 1u);
    EXPECT_EQ(to_string(relay_err(*reply)), "Relay { code: NotFound, detail: \"no such handle\", retry_after_ms: 0 }");
    // The id after 4,294,967,295 is 1, never 0.
    (*conn)->set_next_request_id(0xFFFF'FFFF);
    auto last = co_await (*conn)->request(get_list());
    EXPECT_EQ(last->request_id(), 0xFFFF'FFFFu);
    EXPECT_EQ((*conn)->next_request_id(), 1u);
    co_return "ok";
  });
  EXPECT_EQ(outcome, "ok");
}

TEST(RelayConn, OpeningFailures) {
  struct Case { const char* name; std::optional<Bytes> first; std::string want; };
  const Case cases[] = {
      {"no first frame", Bytes{}, "Timeout"},
      {"Ok first", testing::frame_of(Response{resp::Ok{1}}), "Protocol(\"expected challenge\")"},
      {"challenge with a trailing byte",
       [] { auto b = testing::frame_of(Response{resp::Challenge{"relay.test", {}, 0}}); b.push_back(0); return b; }(),
       "Protocol(\"expected challenge\")"},
  };
  for (const auto& c : cases) {
    MsgRelay relay;
    relay.set_first_frame(c.first);
    auto started = std::chrono::steady_clock::now();
    auto got = run<std::string>([&]() -> asio::awaitable<std::string> {
      auto conn = co_await RelayConn::connect(relay.url(), kShortWait);
      co_return conn ? std::string("connected") : to_string(conn.error());
    });
    EXPECT_EQ(got, c.want) << c.name;
    if (c.want == "Timeout") EXPECT_GE(std::chrono::steady_clock::now() - started, kShortWait);
  }
  auto refused = run<std::string>([&]() -> asio::awaitable<std::string> {
    auto conn = co_await RelayConn::connect("ws://localhost:1/", 5s);
    co_return conn ? std::string("connected") : to_string(conn.error());
  });
  EXPECT_TRUE(refused.starts_with("Connection(")) << refused;
}

TEST(RelayConn, LateAndUnclaimedRepliesArePushes) {
  MsgRelay relay;
  relay.set_script([](const Request& r) -> std::optional<std::vector<MsgRelay::Reply>> {
    if (r.request_id == 1) return std::vector<MsgRelay::Reply>{{testing::frame_of(Response{resp::Ok{1}}), false, true}};
    if (r.request_id == 2) {
      return std::vector<MsgRelay::Reply>{{testing::frame_of(Response{resp::Ok{0}})},
                                          {testing::frame_of(Response{resp::Ok{2}})}};
    }
    return std::nullopt;
  });
  auto outcome = run<std::string>([&]() -> asio::awaitable<std::string> {
    auto conn = co_await RelayConn::connect(relay.url(), kShortWait);
    if (!conn) co_return to_string(conn.error());
    auto timed_out = co_await (*conn)->request(get_list());
    EXPECT_EQ(timed_out.error().kind, ChatErrorKind::Timeout);
    relay.release_held();
    auto late = co_await (*conn)->next_push();
    EXPECT_TRUE(late && late->request_id() == 1u);
    auto answered = co_await (*conn)->request(get_list());
    EXPECT_TRUE(answered && answered->request_id() == 2u);
    auto zero = co_await (*conn)->next_push();
    EXPECT_TRUE(zero && zero->request_id() == 0u);
    co_return "ok";
  });
  EXPECT_EQ(outcome, "ok");
}

asio::awaitable<void> ask(RelayConn& conn, std::optional<Chat<Response>>& answered) {
  answered = co_await conn.request(get_list());
}

asio::awaitable<void> pause(std::chrono::milliseconds wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  co_await timer.async_wait(asio::use_awaitable);
}

// The reply reaches the connection while its request's time runs out, the
// loop busy across the end: the reader hands it to the request, which has
// timed out. It is a late reply all the same, and the push queue gets it.
TEST(RelayConn, AReplyThatCameAsItsRequestTimedOutIsAPush) {
  MsgRelay relay;
  auto arrived = std::make_shared<std::atomic<bool>>(false);
  relay.set_script([arrived](const Request& r) -> std::optional<std::vector<MsgRelay::Reply>> {
    if (r.request_id != 1) return std::nullopt;
    arrived->store(true);
    return std::vector<MsgRelay::Reply>{{testing::frame_of(Response{resp::Ok{1}}), false, true}};
  });
  auto outcome = run<std::string>([&]() -> asio::awaitable<std::string> {
    auto conn = co_await RelayConn::connect(relay.url(), kShortWait);
    if (!conn) co_return to_string(conn.error());
    std::optional<Chat<Response>> answered;
    asio::co_spawn(co_await asio::this_coro::executor, ask(**conn, answered), asio::detached);
    for (int i = 0; i < 5000 && !arrived->load(); ++i) co_await pause(1ms);
    if (!arrived->load()) co_return "not asked";
    // The request's time began before the relay had it. The loop does
    // nothing until that time has passed, and the reply comes meanwhile.
    auto seen = std::chrono::steady_clock::now();
    relay.release_held();
    std::this_thread::sleep_until(seen + kShortWait + 300ms);
    while (!answered) co_await pause(10ms);
    if (*answered) co_return "answered";
    EXPECT_EQ(answered->error().kind, ChatErrorKind::Timeout);
    auto late = co_await (*conn)->next_push(kShortWait);
    if (!late) co_return "no push";
    EXPECT_EQ(late->request_id(), 1u);
    co_return "ok";
  });
  EXPECT_EQ(outcome, "ok");
}

TEST(RelayConn, MalformedFramesAreDroppedAndCloseEndsEverything) {
  MsgRelay relay;
  relay.set_script([](const Request& r) -> std::optional<std::vector<MsgRelay::Reply>> {
    if (r.request_id == 2) {
      return std::vector<MsgRelay::Reply>{{testing::frame_of(Response{resp::PreKeyStatus{3, 4, true}})}, {{}, true}};
    }
    if (r.request_id == 1) return std::vector<MsgRelay::Reply>{};
    return std::nullopt;
  });
  auto outcome = run<std::string>([&]() -> asio::awaitable<std::string> {
    auto conn = co_await RelayConn::connect(relay.url(), 5s);
    if (!conn) co_return to_string(conn.error());
    Id16 id{};
    Envelope envelope{id, {*Handle::parse("a@x.org"), 1}, {*Handle::parse("b@x.org"), 1}, 1, Bytes{1}, {}};
    Bytes bad = testing::frame_of(Response{resp::Push{envelope}});
    bad.push_back(0);
    relay.push_raw(bad);
    relay.push_raw(testing::frame_of(Response{resp::PreKeyStatus{1, 2, true}}));
    auto first = co_await (*conn)->next_push();
    EXPECT_TRUE(first && std::holds_alternative<resp::PreKeyStatus>(first->body));
    // Two requests wait; the relay pushes a frame and closes on the second.
    auto both = co_await ((*conn)->request(get_list()) && (*conn)->request(get_list()));
    EXPECT_EQ(to_string(std::get<0>(both).error()), "Connection(\"closed\")");
    EXPECT_EQ(to_string(std::get<1>(both).error()), "Connection(\"closed\")");
    // What the relay pushed before it closed is still handed over, then the end.
    auto last = co_await (*conn)->next_push();
    EXPECT_TRUE(last && std::holds_alternative<resp::PreKeyStatus>(last->body));
    auto end = co_await (*conn)->next_push();
    EXPECT_FALSE(end);
    EXPECT_FALSE(co_await (*conn)->next_push());
    auto after = co_await (*conn)->request(get_list());
    EXPECT_EQ(to_string(after.error()), "Connection(\"closed\")");
    co_return "ok";
  });
  EXPECT_EQ(outcome, "ok");
}

TEST(RelayConn, MessagesOverTheLimitEndTheConnectionBothWays) {
  MsgRelay relay;
  auto outcome = run<std::string>([&]() -> asio::awaitable<std::string> {
    // From the relay: a message of exactly the limit that is no frame is
    // dropped; one byte more ends the connection.
    auto conn = co_await RelayConn::connect(relay.url(), 5s);
    if (!conn) co_return to_string(conn.error());
    relay.push_raw(Bytes(kMaxRelayMessage, 0xFF));
    relay.push_raw(testing::frame_of(Response{resp::PreKeyStatus{1, 2, true}}));
    auto kept = co_await (*conn)->next_push();
    EXPECT_TRUE(kept && std::holds_alternative<resp::PreKeyStatus>(kept->body));
    relay.push_raw(Bytes(kMaxRelayMessage + 1, 0xFF));
    auto ended = co_await (*conn)->next_push();
    EXPECT_FALSE(ended);
    // From the client: the relay closes on a request over the limit.
    auto again = co_await RelayConn::connect(relay.url(), 5s);
    if (!again) co_return to_string(again.error());
    Request huge{0, req::ByteRecord{1, Bytes(kMaxRelayMessage, 7)}};
    auto refused = co_await (*again)->request(std::move(huge));
    EXPECT_TRUE(!refused && to_string(refused.error()) == "Connection(\"closed\")")
        << (refused ? "answered" : to_string(refused.error()));
    co_return "ok";
  });
  EXPECT_EQ(outcome, "ok");
}

// A CA and a certificate for "localhost" made by openssl req, trusted only here.
struct TestCa {
  ostrel::testing::TempFolder folder;
  std::string ca, cert, key;
  TestCa() {
    auto d = folder.path().string();
    ca = d + "/ca.pem";
    cert = d + "/cert.pem";
    key = d + "/key.pem";
    std::string csr = d + "/req.pem", ext = d + "/ext.cnf";
    std::ofstream(ext) << "subjectAltName=DNS:localhost\n";
    std::string q = " 2>/dev/null";
    EXPECT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=test-ca"
                           " -keyout " + d + "/ca.key -out " + ca + q).c_str()), 0);
    EXPECT_EQ(std::system(("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost -keyout " +
                           key + " -out " + csr + q).c_str()), 0);
    EXPECT_EQ(std::system(("openssl x509 -req -in " + csr + " -CA " + ca + " -CAkey " + d + "/ca.key -CAcreateserial -days 2"
                           " -extfile " + ext + " -out " + cert + q).c_str()), 0);
  }
};

TEST(RelayConn, SecureRelayWithItsOwnCa) {
  TestCa ca;
  MsgRelay relay(testing::RelayTls{ca.cert, ca.key});
  auto trusted = run<std::string>([&]() -> asio::awaitable<std::string> {
    RelayTrust trust{ca.ca};  // named: g++ 12 destroys a braced temporary argument twice
    auto conn = co_await RelayConn::connect(relay.url(), 5s, trust);
    if (!conn) co_return to_string(conn.error());
    auto reply = co_await (*conn)->request(get_list());
    co_return reply ? std::string("ok") : to_string(reply.error());
  });
  EXPECT_EQ(trusted, "ok");
  auto untrusted = run<std::string>([&]() -> asio::awaitable<std::string> {
    auto conn = co_await RelayConn::connect(relay.url(), 5s);
    co_return conn ? std::string("connected") : to_string(conn.error());
  });
  EXPECT_TRUE(untrusted.starts_with("Connection(")) << untrusted;
}

}  // namespace
}  // namespace ostrel::msg
