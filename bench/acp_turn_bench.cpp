// A streamed answer read through the runtime client's prompt turn beside the
// same lines read by the bare channel reader: the scripted runtime (the
// protocol SDK on Node.js) answers each prompt with 128,000 bytes of text in
// 10-byte chunks, one `session/update` line each. Both sides use the same
// session on the same runtime, turn by turn in alternation. Prints the
// median of several turns of each and their ratio, which is what reading
// updates, building the answer and relaying pieces costs over reading and
// parsing the lines alone.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "figures.h"
#include "core/bounded_channel.h"
#include "runtime-connections/acp/client.h"
#include "testing/acp_peer.h"

namespace {

using ostrel::bench::median;
using ostrel::bench::ms_since;

using namespace ostrel::runtimes::acp;
using ostrel::json::Json;
using ostrel::process::Clock;

constexpr std::size_t kChunkBytes = 10;
constexpr std::size_t kAnswerBytes = 128'000;
constexpr int kRuns = 9;
const std::atomic<bool> kNeverCancelled{false};

Json scenario() {
  Json steps = Json::array();
  for (std::size_t i = 0; i < kAnswerBytes / kChunkBytes; ++i) steps.push_back({{"chunk", "abcdefghi "}});
  steps.push_back({{"stop", "end_turn"}});
  return {{"session", {{"sessionId", "bench"}}}, {"turns", Json::array({steps})}};
}

// One turn through the client; the size of its answer.
std::size_t client_turn(Client& client, std::size_t& pieces) {
  auto [decide, decisions] = ostrel::channel::bounded<Decision>(kDecisionsCapacity);
  auto [steer, steers] = ostrel::channel::bounded<Steer>(kSteersCapacity);
  std::vector<PendingSteer> pending;
  OnUpdate count = [&pieces](Update update) { pieces += std::holds_alternative<TextUpdate>(update) ? 1 : 0; };
  auto answer = client.turn("Write", {}, count, kNeverCancelled, decisions, steers, pending, false);
  if (!answer) {
    std::fprintf(stderr, "turn failed: %s\n", answer.error().c_str());
    std::exit(1);
  }
  return answer->size();
}

// The same prompt written and its lines read by the bare channel reader up
// to the answer; the number of lines read.
std::size_t bare_turn(Client& client) {
  auto id = client.channel.take_id();
  Json prompt = {{"jsonrpc", "2.0"},
                 {"id", id},
                 {"method", "session/prompt"},
                 {"params", {{"sessionId", client.session_id}, {"prompt", {{{"type", "text"}, {"text", "Write"}}}}}}};
  if (!client.channel.write(prompt)) std::exit(1);
  std::size_t lines = 0;
  for (;;) {
    auto message = client.channel.frame(Clock::now() + std::chrono::seconds(60), kNeverCancelled);
    if (!message) {
      std::fprintf(stderr, "read failed: %s\n", message.error().c_str());
      std::exit(1);
    }
    ++lines;
    if (message->contains("id") && (*message)["id"] == id && !message->contains("method")) return lines;
  }
}

}  // namespace

int main() {
  if (!ostrel::testing::AcpPeer::available()) {
    std::fprintf(stderr, "the scripted runtime is missing: run scripts/setup\n");
    return 1;
  }
  ostrel::testing::AcpPeer peer("acp-bench");
  peer.scenario(scenario());
  auto client = spawn_with_tools(peer.program("claude"), "claude", peer.dir(), {}, kNeverCancelled, false, false);
  if (!client) {
    std::fprintf(stderr, "launch failed: %s\n", client.error().c_str());
    return 1;
  }

  // One of each first, so that both start warm.
  std::size_t pieces = 0;
  client_turn(*client, pieces);
  bare_turn(*client);

  std::vector<double> turns, bare;
  std::size_t answer = 0, lines = 0;
  for (int i = 0; i < kRuns; ++i) {
    auto started = Clock::now();
    pieces = 0;
    answer = client_turn(*client, pieces);
    turns.push_back(ms_since(started));
    started = Clock::now();
    lines = bare_turn(*client);
    bare.push_back(ms_since(started));
  }
  if (answer != kAnswerBytes) {
    std::fprintf(stderr, "the answer held %zu bytes, not %zu\n", answer, kAnswerBytes);
    return 1;
  }
  double turn_ms = median(turns), bare_ms = median(bare);
  std::printf("streamed answer: %zu bytes in %zu-byte chunks, %zu lines per turn, %zu text pieces relayed\n", answer,
              kChunkBytes, lines, pieces);
  std::printf("Client::turn         %9.1f ms  (median of %d)\n", turn_ms, kRuns);
  std::printf("bare channel reader  %9.1f ms  (median of %d)\n", bare_ms, kRuns);
  std::printf("ratio                %9.2fx  (goal: at most 2x)\n", turn_ms / bare_ms);
  return 0;
}
