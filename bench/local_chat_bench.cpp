// A local model's streamed answer read by the chat beside the same bytes
// read whole by the loopback client: an answer of 2,000,000 bytes of
// server-sent events (the most the chat takes in one reply) that each carry
// one token-sized piece of text, served by the fake model server on
// 127.0.0.1 and read as many times in a row as makes reading it whole take
// at least 50 ms, so that neither side is a few milliseconds that the
// machine's noise outweighs. Each side runs several rounds of that stream;
// prints the median time of each, the instructions its thread retired in
// user space (the processor's counter, where the machine has one; "not
// counted" and why otherwise) and their ratios, which is what reading
// events, following the visible text and handing out pieces costs over the
// transport alone.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "bench/figures.h"
#include "bench/instructions.h"
#include "runtime-connections/local_chat.h"
#include "testing/fake_model_server.h"

namespace {

using namespace ostrel::runtimes::local;
using ostrel::bench::InstructionCounter;
using ostrel::testing::FakeModelServer;
namespace asio = boost::asio;

constexpr std::size_t kStreamBytes = kMaxReplyBytes;
constexpr double kLeastSideMs = 50;
constexpr int kRounds = 7;
constexpr int kMostAnswersARound = 4096;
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

// One side's rounds: the median time and, where counted, the median of
// the instructions its thread retired.
struct Side {
  double ms = 0;
  std::optional<std::uint64_t> instructions;
  std::string not_counted;
};

// Each round reads the answer `answers` times in a row.
template <typename F>
Side measure(int answers, F once) {
  InstructionCounter counter;
  std::vector<double> times, counts;
  Side side;
  for (int round = 0; round < kRounds; ++round) {
    auto started = std::chrono::steady_clock::now();
    counter.start();
    for (int i = 0; i < answers; ++i) once();
    counter.stop();
    times.push_back(ostrel::bench::ms_since(started));
    auto counted = counter.count();
    if (counted) {
      counts.push_back(static_cast<double>(*counted));
    } else {
      side.not_counted = counted.error();
    }
  }
  side.ms = ostrel::bench::median(times);
  if (side.not_counted.empty()) side.instructions = static_cast<std::uint64_t>(ostrel::bench::median(counts));
  return side;
}

std::string instructions_text(const Side& side) {
  if (!side.instructions) return "not counted (" + side.not_counted + ")";
  char text[64];
  std::snprintf(text, sizeof text, "%15llu instructions", static_cast<unsigned long long>(*side.instructions));
  return text;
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

  std::size_t pieces = 0, answer_bytes = 0, read_bytes = 0;
  bool failed = false;
  auto chat_once = [&] {
    pieces = 0;
    auto reply = run(chat(endpoint, "llama3:8b", {{"user", "Tell me a long story."}}, std::chrono::seconds(30),
                          kNeverCancelled, [&](std::string_view) { ++pieces; }));
    if (!reply) {
      std::fprintf(stderr, "chat failed: %s\n", reply.error().c_str());
      failed = true;
    } else {
      answer_bytes = reply->text.size();
    }
  };
  auto body_once = [&] {
    auto read = run(read_whole(endpoint));
    if (!read) {
      std::fprintf(stderr, "body failed: %s\n", read.error().c_str());
      failed = true;
    } else {
      read_bytes = *read;
    }
  };

  // As many answers a round as make the quicker side, reading them whole,
  // take the least time a side may.
  int answers = 1;
  for (;;) {
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < answers; ++i) body_once();
    if (failed) return 1;
    if (ostrel::bench::ms_since(started) >= kLeastSideMs || answers >= kMostAnswersARound) break;
    answers *= 2;
  }

  const Side chat_side = measure(answers, chat_once);
  const Side body_side = measure(answers, body_once);
  if (failed) return 1;
  std::printf("stream: %d answers a round, each %zu bytes of events, %zu pieces of text, %zu bytes of answer\n",
              answers, read_bytes, pieces, answer_bytes);
  std::printf("chat:           %8.2f ms  %s (median of %d rounds)\n", chat_side.ms, instructions_text(chat_side).c_str(),
              kRounds);
  std::printf("Response::body  %8.2f ms  %s (median of %d rounds)\n", body_side.ms,
              instructions_text(body_side).c_str(), kRounds);
  std::printf("ratio:          %8.2f x in time (goal at most 3)", chat_side.ms / body_side.ms);
  if (chat_side.instructions && body_side.instructions && *body_side.instructions > 0) {
    std::printf(", %.2f x in instructions", static_cast<double>(*chat_side.instructions) / *body_side.instructions);
  }
  std::printf("\n");
  return 0;
}
