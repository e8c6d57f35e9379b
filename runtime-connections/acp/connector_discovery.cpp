#include "runtime-connections/acp/connector_discovery.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

#include "runtime-connections/acp/framing.h"
#include "runtime-connections/acp/client.h"

namespace ostrel::runtimes::acp {

namespace {

using json::Json;

std::unexpected<std::string> failure(std::string_view text) { return std::unexpected(std::string(text)); }

// The id of a message, when it is a whole number written as one.
std::optional<std::uint64_t> integer_id(const Json& message) {
  auto id = message.find("id");
  if (id == message.end()) return std::nullopt;
  if (id->is_number_unsigned()) return id->get<std::uint64_t>();
  if (id->is_number_integer() && id->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(id->get<std::int64_t>());
  return std::nullopt;
}

// Waits `pause`, or less when the cancel flag is set.
void pause(std::chrono::milliseconds pause, const std::atomic<bool>& cancel, std::chrono::milliseconds tick) {
  const auto until = process::Clock::now() + pause;
  for (auto now = process::Clock::now(); now < until && !cancel.load(); now = process::Clock::now()) {
    std::this_thread::sleep_for(std::min<process::Clock::duration>(tick, until - now));
  }
}

// A started app server; released, it ends with everything it started.
class AppServer {
 public:
  explicit AppServer(process::Child child) : child_(std::move(child)) {}
  AppServer(const AppServer&) = delete;
  AppServer& operator=(const AppServer&) = delete;
  ~AppServer() { child_.kill_group(); }
  process::Child& child() { return child_; }

 private:
  process::Child child_;
};

}  // namespace

CodexLine read_codex_line(std::string_view line, std::uint64_t id) {
  auto message = json::parse_strict(line);
  if (!message || !message->is_object() || message->contains("method")) return {};
  auto answered = integer_id(*message);
  if (!answered || *answered != id) return {};
  if (message->contains("error")) return {CodexLine::Kind::Refused, nullptr};
  auto result = message->find("result");
  return {CodexLine::Kind::Result, result == message->end() ? Json(nullptr) : *result};
}

std::array<std::string, 3> codex_request_lines() {
  const Json messages[] = {
      {{"id", 1}, {"method", "initialize"}, {"params", {{"clientInfo", {{"name", "ostrel"}, {"version", "0.1.0"}}}}}},
      {{"method", "initialized"}, {"params", Json::object()}},
      {{"id", 2}, {"method", "app/installed"}, {"params", Json::object()}},
  };
  std::array<std::string, 3> lines;
  for (std::size_t i = 0; i < lines.size(); ++i) lines[i] = *message_line(messages[i]);
  return lines;
}

std::expected<Json, std::string> installed_exchange(process::Child& server, const std::atomic<bool>& cancel,
                                                    const DiscoveryLimits& limits) {
  const auto deadline = process::Clock::now() + limits.codex_replies;
  const std::uint64_t awaited[] = {1, 0, 2};  // 0: no answer awaited
  auto lines = codex_request_lines();
  Json outcome;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!server.write_all(lines[i], deadline)) return failure(kCouldNotCheckText);
    if (awaited[i] == 0) continue;
    for (;;) {
      if (cancel.load()) return failure(kDiscoveryCancelledText);
      auto now = process::Clock::now();
      if (now >= deadline) return failure(kSlowListingText);
      auto read = server.read_line(limits.codex_line_bytes, std::min(deadline, now + limits.tick));
      if (read.status == process::LineStatus::TimedOut) continue;
      if (read.status == process::LineStatus::TooLong || read.status == process::LineStatus::Failed) {
        return failure(kCouldNotCheckText);
      }
      if (read.status == process::LineStatus::EndOfOutput && read.line.empty()) return failure(kCouldNotCheckText);
      auto answer = read_codex_line(read.line, awaited[i]);
      if (answer.kind == CodexLine::Kind::Other) continue;
      if (answer.kind == CodexLine::Kind::Refused) return failure(kListingRefusedText);
      outcome = std::move(answer.result);
      break;
    }
  }
  return outcome;
}

std::expected<Json, std::string> codex_installed_apps(const std::filesystem::path& program,
                                                      const std::filesystem::path& cwd,
                                                      const std::atomic<bool>& cancel,
                                                      const DiscoveryLimits& limits) {
  auto command = runtime_command(program, cwd);
  command.argv.insert(command.argv.end(), std::begin(kAppServerArgs), std::end(kAppServerArgs));
  auto child = process::Child::spawn(command);
  if (!child) return failure(kStartFailedText);
  AppServer server(std::move(*child));
  return installed_exchange(server.child(), cancel, limits);
}

std::expected<hosted::Discovery, std::string> claude_connectors(const std::filesystem::path& program,
                                                                const std::filesystem::path& cwd,
                                                                const std::atomic<bool>& cancel,
                                                                const DiscoveryLimits& limits) {
  auto client = spawn_inner(program, "claude", cwd, {}, hosted::Selection{}, cancel, false, false, true,
                            Approvals{Approvals::Ask}, ChatMode::Ask, limits.client);
  if (!client) return std::unexpected(std::move(client.error()));
  // Nobody answers a permission or steers a listing; the senders stay so
  // that the turn sees open, empty channels.
  auto [decide, decisions] = channel::bounded<Decision>(kDecisionsCapacity);
  const OnUpdate ignore = [](Update) {};
  hosted::Discovery discovery;
  for (int turn = 0; turn < std::max(limits.claude_turns, 1); ++turn) {
    if (turn > 0) pause(limits.claude_pause, cancel, limits.tick);
    auto [steer, steers] = channel::bounded<Steer>(1);
    std::vector<PendingSteer> pending;
    auto answer = client->turn("/mcp", {}, ignore, cancel, decisions, steers, pending, false);
    client->settle_steers(pending, cancel, ignore);
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto listing = hosted::claude_discovery(*answer);
    discovery = std::move(listing.discovery);
    if (!listing.pending) break;
  }
  return discovery;
}

std::expected<hosted::Discovery, std::string> discover_connectors(const std::filesystem::path& program,
                                                                  std::string_view runtime,
                                                                  const std::filesystem::path& cwd,
                                                                  const std::atomic<bool>& cancel,
                                                                  const DiscoveryLimits& limits) {
  if (runtime == "codex") {
    auto result = codex_installed_apps(program, cwd, cancel, limits);
    if (!result) return std::unexpected(std::move(result.error()));
    return hosted::codex_discovery(*result);
  }
  if (runtime == "claude") return claude_connectors(program, cwd, cancel, limits);
  return failure(kChooseConnectorRuntimeText);
}

}  // namespace ostrel::runtimes::acp
