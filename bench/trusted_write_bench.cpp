// One trusted write of the agent through the data tool bridge, as a runtime
// makes it: an SDK client on the shipped data tool server (ostrel-server.mjs)
// calls a cloud write of 1 KB and of 1 MB; the bridge checks it, fetches the
// owner's catalogue, saves the write in the store, sends it to the account
// service's tool endpoint (a stand-in on 127.0.0.1), finishes it in the store
// and keeps its receipt. Beside it, the work the write cannot do without: its
// three worker commands through the store bridge (prepare, read, finish) plus
// one loopback POST of the same body to the tool endpoint. The goal is a
// write within 1.5 times that floor.
//
// Usage: trusted_write_bench [bin folder] [rounds of 1 KB] [rounds of 1 MB]
// (default: the build's bin folder beside this program, which holds the
// worker and resources/browser-tools with its installed packages). Needs
// Node.js on PATH. Prints its figures.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "figures.h"
#include "core/bounded_channel.h"
#include "core/json.h"
#include "core/process.h"
#include "core/worker_commands.h"
#include "desktop/account/grants.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/session.h"
#include "desktop/account/slots.h"
#include "desktop/assistant/agent/agent_state.h"
#include "testing/program_states.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/assistant/ostrel_tools/bridge_attach.h"
#include "desktop/assistant/ostrel_tools/operation_id.h"
#include "desktop/assistant/ostrel_tools/tool_bridge.h"
#include "runtime-connections/search_paths.h"
#include "testing/fake_account_service.h"
#include "testing/fake_shell.h"
#include "testing/loopback_post.h"
#include "testing/memory_secrets.h"

namespace {

using ostrel::bench::median;

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono;
using namespace ostrel;
using json::Json;
using Service = testing::FakeAccountService;

constexpr char kOwner[] = "bench-owner";
constexpr char kIdentifier[] = "app.ostrel.bench";
constexpr char kEndpoint[] = "/api/mcp/personal";
constexpr char kTool[] = "update_person";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "trusted_write_bench: %s\n", what.c_str());
  std::exit(1);
}

fs::path default_bin() {
  fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
  for (const fs::path& folder : {here, here.parent_path() / "bin"}) {
    if (fs::exists(folder / local_store::kWorkerRelativePath)) return folder;
  }
  fail("no worker beside this program; give the bin folder");
}

// The owner's tool endpoint: a catalogue of one trusted write, and calls
// answered with the person and a change id.
Service::Response tool_endpoint(const Service::Request& request) {
  Json call = Json::parse(request.body);
  Json result;
  if (call["method"] == "tools/list") {
    result = {{"tools", Json::array({Json{{"name", kTool},
                                          {"description", "Update a person"},
                                          {"inputSchema", {{"type", "object"}}},
                                          {"annotations", {{"destructiveHint", false}}}}})}};
  } else {
    Json change = {{"person", call["params"]["arguments"].value("person_id", "")}, {"change_id", "chg-1"}};
    result = {{"content", Json::array({Json{{"type", "text"}, {"text", json::dump(change)}}})},
              {"structuredContent", change}};
  }
  return Service::json(200, {{"jsonrpc", "2.0"}, {"id", call["id"]}, {"result", result}});
}

ostrel_account::Session session(const std::string& resource, std::vector<std::string> scopes, std::string access) {
  ostrel_account::Session s;
  s.client_id = "ostrel_client_bench";
  s.access_token = std::move(access);
  s.refresh_token = "refresh";
  s.expires_at = ostrel_account::now() + 3600;
  s.granted_scopes = std::move(scopes);
  s.resource = resource;
  s.user = ostrel_account::Identity{kOwner, std::string("owner@example.com")};
  return s;
}

struct Bench {
  Service service;
  testing::FakeShell shell;
  std::shared_ptr<testing::MemorySecrets> secrets = std::make_shared<testing::MemorySecrets>();
  std::shared_ptr<app::AppCore> core;
  app::AppHandle app;
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t generation = 0;

  Bench(const fs::path& data, const fs::path& bin) {
    service.on("POST", kEndpoint, tool_endpoint);
    app::AppOptions options;
    options.secrets = secrets;
    options.account_service = service.issuer();
    options.data_dir = data;
    options.resource_dir = bin;
    core = std::make_shared<app::AppCore>(shell, std::move(options));
    core->context.identifier = kIdentifier;
    ostrel::testing::register_program_states(core->states);
    app = app::AppHandle(core);
    std::string slots = std::string(kIdentifier) + ".ostrel-account";
    secrets->put(slots, "ostrel-user",
                 ostrel_account::write_session(session(service.issuer() + "/api/v1", {"desktop.session"}, "user"))
                     .text());
    secrets->put(slots, "ostrel-qa",
                 ostrel_account::write_session(
                     session(service.issuer() + kEndpoint,
                             ostrel_account::scope_words(
                                 "openid email context.read context.write context.delete offline_access"),
                             "qa-access"))
                     .text());
    generation = ostrel_account::account_generation(app);
  }

  template <typename T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(core->runtime.executor(), std::move(task), asio::use_future).get();
  }

  // A running turn of the owner under `run`: each round is a turn of its
  // own, so the 24 trusted edits of a turn are never reached.
  void add_turn(const std::string& run_id) {
    auto& agents = app.state<ostrel_agent::AgentState>();
    run([&]() -> asio::awaitable<void> {
      auto decisions = channel::bounded<runtimes::acp::Decision>(ostrel_agent::kDecisionRoom);
      auto steers = channel::bounded<runtimes::acp::Steer>(ostrel_agent::kSteerRoom);
      auto held = co_await agents.jobs_lock.lock();
      agents.jobs.emplace(run_id, ostrel_agent::AgentJob{kOwner, cancelled, std::move(decisions.first),
                                                         std::move(steers.first),
                                                         std::make_shared<std::atomic<bool>>(false), generation});
    }());
  }

  Json store(Json action) {
    auto result = run(local_store::request(app, generation, kOwner, std::move(action)));
    if (!result) fail("a store command failed: " + result.error());
    return *result;
  }

  // The floor of one write of `bytes`: its three worker commands and one
  // POST of its call to the tool endpoint.
  double floor(int round, std::size_t bytes) {
    Json arguments = {{"notes", std::string(bytes, 'n')}, {"person_id", "floor-" + std::to_string(round)}};
    std::string operation = ostrel_tools::operation_id(kOwner, "floor", kTool, arguments);
    arguments["request_id"] = operation;
    Json call = {{"jsonrpc", "2.0"},
                 {"id", operation},
                 {"method", "tools/call"},
                 {"params", {{"name", kTool}, {"arguments", arguments}}}};
    auto started = steady_clock::now();
    store({{"command", worker_commands::prepare_action},
           {"operation", operation},
           {"tool", std::string("qa:") + kTool},
           {"args", arguments}});
    store({{"command", worker_commands::action}, {"operation", operation}});
    auto answer = testing::loopback_post({.url = service.issuer() + kEndpoint,
                                          .headers = {"Authorization: Bearer qa-access",
                                                      "Content-Type: application/json"},
                                          .body = json::dump(call)});
    if (answer.status != 200) fail("the loopback POST failed: " + answer.error);
    Json result = Json::parse(answer.body)["result"];
    store({{"command", worker_commands::finish_action}, {"operation", operation}, {"result", result}});
    return duration<double, std::milli>(steady_clock::now() - started).count();
  }
};

}  // namespace

int main(int argc, char** argv) {
  fs::path bin = argc > 1 ? fs::path(argv[1]) : default_bin();
  int small_rounds = argc > 2 ? std::atoi(argv[2]) : 40;
  int large_rounds = argc > 3 ? std::atoi(argv[3]) : 12;
  if (small_rounds < 1 || large_rounds < 1) fail("rounds must be positive numbers");
  fs::path sdk = bin / "resources/browser-tools/node_modules/@modelcontextprotocol/sdk";
  if (!fs::exists(sdk)) fail("the tool server packages are not installed under " + bin.string());
  auto node = runtimes::resolve("node", runtimes::search_paths());
  if (!node) fail("no Node.js on the search path");

  char pattern[] = "/tmp/ostrel-trusted-write-bench-XXXXXX";
  fs::path data = ::mkdtemp(pattern);
  Bench b(data, bin);
  b.add_turn("run-0");
  auto bridge = ostrel_tools::ToolBridge::start(b.app, kOwner, "run-0", b.generation,
                                                ostrel_tools::ToolScope{ostrel_tools::ToolScope::Agent, true},
                                                ostrel_tools::program_families());
  if (!bridge) fail(bridge.error());
  (*bridge)->set_trusted_edits(true);
  auto entry = (*bridge)->config(b.app);
  if (!entry) fail(entry.error());

  auto client = process::Child::spawn({.argv = {node->string(), std::string(OSTREL_BENCH_DIR) + "/mcp_write_client.mjs",
                                                sdk.string(), json::dump(*entry)},
                                       .environment = process::current_environment(),
                                       .stderr_limit = 1 << 20});
  if (!client) fail("could not start the client: " + client.error());
  auto read_answer = [&]() {
    auto line = client->read_line(1 << 20, process::Clock::now() + seconds(120));
    if (line.status != process::LineStatus::Line) fail("the client stopped: " + client->stderr_text());
    return Json::parse(line.line);
  };
  read_answer();  // ready

  int round = 0;
  auto write = [&](std::size_t bytes) {
    std::string run_id = "run-" + std::to_string(++round);
    b.add_turn(run_id);
    (*bridge)->bind_run(run_id);
    Json ask = {{"tool", kTool}, {"person", "p-" + std::to_string(round)}, {"bytes", bytes}};
    if (!client->write_stdin(json::dump(ask) + "\n", process::Clock::now() + seconds(10))) fail("client input");
    Json answer = read_answer();
    if (answer["isError"] == true) fail("the write failed: " + answer.value("error", ""));
    if ((*bridge)->receipts(run_id).size() != 1) fail("the write left no receipt");
    return answer["ms"].get<double>();
  };

  struct Size {
    const char* name;
    std::size_t bytes;
    int rounds;
  };
  std::printf("trusted write through the data tool bridge (median of each size)\n");
  for (const Size& size : {Size{"1 KB", 1024, small_rounds}, Size{"1 MB", 1024 * 1024, large_rounds}}) {
    write(size.bytes);  // warm-up
    b.floor(0, size.bytes);
    std::vector<double> road, floor;
    for (int i = 0; i < size.rounds; ++i) {
      road.push_back(write(size.bytes));
      floor.push_back(b.floor(round, size.bytes));
    }
    double r = median(road), f = median(floor);
    std::printf("%-5s  MCP client → bridge → store and service: %8.2f ms   floor (3 worker commands + POST): %8.2f ms"
                "   ratio %.2f (goal ≤ 1.50)   rounds %d\n",
                size.name, r, f, r / f, size.rounds);
  }

  client->close_stdin();
  client->wait(process::Clock::now() + seconds(10));
  bridge->reset();
  b.core->shut_down();
  fs::remove_all(data);
  return 0;
}
