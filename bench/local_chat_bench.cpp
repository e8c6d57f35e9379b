// A local model's streamed answer read by the chat beside the same bytes
// read whole by the loopback client: 2,000,000 bytes of server-sent events
// that each carry one token-sized piece of text, served by the fake model
// server on 127.0.0.1. Prints the median of several runs of each and their
// ratio, which is what reading events, following the visible text and
// handing out pieces costs over the transport alone.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime-connections/local_chat.h"
#include "testing/fake_model_server.h"

namespace {

using namespace ostrel::runtimes::local;
using ostrel::testing::FakeModelServer;
namespace asio = boost::asio;

constexpr std::size_t kStreamBytes = 2'000'000;
constexpr int kRuns = 7;
const std::atomic<bool> kNeverCancelled{false};

std::string token_stream() {
  const char* tokens[] = {"The", " quick", " brown", " fox", " jumps", " over", " the", " lazy", " dog", ".", "\n", " caf\xC3\xA9"};
  std::string body;
  for (std::size_t i = 0;; ++i) {
    std::string event = FakeModelServer::content_event(tokens[i % std::size(tokens)]);
    if (body.size() + event.size() > kStreamBytes) break;
    body += event;
  }
  return body;
}

template <typename T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return future.get();
}

asio::awaitable<Result<std::size_t>> read_whole(Endpoint endpoint) {
  auto deadline = Clock::now() + std::chrono::seconds(30);
  auto response = co_await request(endpoint, deadline, "GET", "/stream", kNeverCancelled);
  if (!response) co_return std::unexpected(response.error());
  auto body = co_await response->body(deadline, kNeverCancelled);
  if (!body) co_return std::unexpected(body.error());
  co_return body->size();
}

template <typename F>
double median_ms(F once) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    auto started = Clock::now();
    once();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  const std::string body = token_stream();
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  FakeModelServer server;
  server.answer_raw("/v1/chat/completions", head + body);
  server.answer_raw("/stream", head + body);
  const Endpoint endpoint = *Endpoint::parse(server.address());

  std::size_t pieces = 0, answer_bytes = 0;
  bool failed = false;
  double chat_ms = median_ms([&] {
    pieces = 0;
    auto reply = run(chat(endpoint, "llama3:8b", {{"user", "Tell me a long story."}}, std::chrono::seconds(30),
                          kNeverCancelled, [&](std::string_view) { ++pieces; }));
    if (!reply) {
      std::fprintf(stderr, "chat failed: %s\n", reply.error().c_str());
      failed = true;
    } else {
      answer_bytes = reply->text.size();
    }
  });
  std::size_t read_bytes = 0;
  double body_ms = median_ms([&] {
    auto read = run(read_whole(endpoint));
    if (!read) {
      std::fprintf(stderr, "body failed: %s\n", read.error().c_str());
      failed = true;
    } else {
      read_bytes = *read;
    }
  });
  if (failed) return 1;
  std::printf("stream: %zu bytes of events, %zu pieces of text, %zu bytes of answer\n", read_bytes, pieces,
              answer_bytes);
  std::printf("chat:          %8.2f ms (median of %d)\n", chat_ms, kRuns);
  std::printf("Response::body %8.2f ms (median of %d)\n", body_ms, kRuns);
  std::printf("ratio:         %8.2f x (goal at most 3)\n", chat_ms / body_ms);
  return 0;
}
