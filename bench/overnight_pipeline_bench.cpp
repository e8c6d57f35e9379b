// One overnight run of the Messages source on the program's host, with a
// local model that answers at once, over a generated chat.db of 1,000,000
// messages, 2,000 of them in the run's 36-hour window from 60 peers; beside
// its floor measured in the same run: the bare page reads of the same rows
// and as many bare checkpoint round trips (with the run's items) as the run
// made worker requests.
//
// Usage: overnight_pipeline_bench [resource folder] [rounds]
// (default: the folder holding ostrel-vivi-zavozar's resources beside this
// program or in ../bin). Prints its figures.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "bench/bench_run.h"
#include "figures.h"
#include "core/json.h"
#include "core/process.h"
#include "core/uuid.h"
#include "desktop/account/account_state.h"
#include "desktop/account/session.h"
#include "desktop/account/source_access.h"
#include "desktop/app/overnight_state.h"
#include "desktop/assistant/overnight_pipeline/pipeline.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/sources/messages/message_archive_read.h"
#include "desktop/sources/messages/reader_services.h"
#include "testing/fake_model_server.h"
#include "testing/fake_shell.h"
#include "testing/imessage_fixture.h"
#include "testing/memory_secrets.h"
#include "testing/program_states.h"

namespace {

using ostrel::bench::median;
using ostrel::bench::ms_since;
namespace fs = std::filesystem;
namespace pipeline = ostrel::overnight::pipeline;
using ostrel::json::Json;
using ostrel::process::Clock;
using ostrel::testing::FakeModelServer;

constexpr char kOwner[] = "bench-owner";
constexpr char kIdentifier[] = "app.ostrel.bench";
constexpr std::int64_t kMessages = 1'000'000;
constexpr std::int64_t kRecent = 2'000;
constexpr std::int64_t kPeers = 60;
constexpr std::int64_t kAppleEpoch = 978'307'200;
constexpr std::int64_t kWindow = 129'600;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "overnight_pipeline_bench: %s\n", what.c_str());
  std::exit(1);
}

void sqlite3_script(const fs::path& db, const std::string& script) {
  auto child = ostrel::process::Child::spawn({.argv = {"/usr/bin/sqlite3", "-bail", db.string()}});
  if (!child) fail("sqlite3 is not available");
  auto deadline = Clock::now() + std::chrono::minutes(10);
  if (!child->write_stdin(script, deadline)) fail("cannot write to sqlite3");
  child->close_stdin();
  while (child->read_line(1 << 20, deadline).status == ostrel::process::LineStatus::Line) {
  }
  auto status = child->wait(deadline);
  if (!status || *status != 0) fail("sqlite3 failed: " + child->stderr_text());
}

// One direct chat per peer; the newest 2,000 messages (the highest row
// numbers, as Messages writes them) over the last 30 hours, the rest over
// the ten years before; every third message is the owner's.
fs::path generate(const fs::path& home, std::int64_t now) {
  fs::path db;
  {
    ostrel::testing::MessagesFixture schema(home);
    db = schema.database();
  }
  const std::int64_t apple_now = now - kAppleEpoch;
  const std::string peers = std::to_string(kPeers), messages = std::to_string(kMessages);
  const std::string first_recent = std::to_string(kMessages - kRecent);
  const std::string recent_span = std::to_string(30 * 3'600), older = std::to_string(10 * 365 * 86'400);
  std::string script =
      "PRAGMA journal_mode=WAL;\nBEGIN;\n"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + peers + ") "
      "INSERT INTO handle(ROWID,id,service) SELECT i,printf('+1555%07d',i),'iMessage' FROM n;\n"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + peers + ") "
      "INSERT INTO chat(ROWID,guid,style,chat_identifier,service_name) "
      "SELECT i,'iMessage;-;'||i,45,printf('+1555%07d',i),'iMessage' FROM n;\n"
      "INSERT INTO chat_handle_join(chat_id,handle_id) SELECT ROWID,ROWID FROM chat;\n"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + messages + ") "
      "INSERT INTO message(ROWID,guid,text,handle_id,service,date,is_from_me) "
      "SELECT i,'m-'||i,'shall we meet for lunch tomorrow',1+(i%" + peers + "),'iMessage',"
      "(CASE WHEN i>" + first_recent + " THEN " + std::to_string(apple_now) + "-60-((" + messages + "-i)*" +
      recent_span + ")/" + std::to_string(kRecent) + " ELSE " + std::to_string(apple_now) + "-200000-((" +
      first_recent + "-i)*" + older + ")/" + messages + " END)*1000000000,(i%3=0) FROM n;\n"
      "INSERT INTO chat_message_join(chat_id,message_id,message_date) SELECT handle_id,ROWID,date FROM message;\n"
      "COMMIT;\n";
  sqlite3_script(db, script);
  return db;
}

// The program's host, counting and timing its worker requests and page reads.
class CountingHost : public pipeline::Host {
 public:
  explicit CountingHost(std::unique_ptr<pipeline::Host> inner) : inner_(std::move(inner)) {}
  int stores = 0, pages = 0, model_calls = 0;
  double read_ms = 0;
  std::vector<Json> checkpoints;

  pipeline::Awaitable<pipeline::StoreAnswer> store(Json action) override {
    ++stores;
    if (action.value("command", "") == "overnight_checkpoint") checkpoints.push_back(action);
    co_return co_await inner_->store(std::move(action));
  }
  std::int64_t now() override { return inner_->now(); }
  std::chrono::year_month_day today() override { return inner_->today(); }
  bool allowed(std::string_view source) override { return inner_->allowed(source); }
  bool cancelled() override { return inner_->cancelled(); }
  pipeline::Awaitable<std::expected<pipeline::MessageBatch, std::string>> read_messages(
      std::string source, std::int64_t after, std::int64_t window_start) override {
    ++pages;
    auto start = Clock::now();
    auto page = co_await inner_->read_messages(std::move(source), after, window_start);
    read_ms += ms_since(start);
    co_return page;
  }
  pipeline::Awaitable<std::map<std::string, std::string>> names(std::vector<std::string> peers) override {
    ++stores;
    co_return co_await inner_->names(std::move(peers));
  }
  pipeline::Awaitable<std::expected<pipeline::ModelReply, std::string>> local(std::string prompt) override {
    ++model_calls;
    co_return co_await inner_->local(std::move(prompt));
  }
  pipeline::Awaitable<pipeline::StoreAnswer> gmail(Json arguments) override {
    co_return co_await inner_->gmail(std::move(arguments));
  }
  pipeline::Awaitable<std::expected<std::vector<Json>, std::string>> calendar(std::string first,
                                                                             std::string last) override {
    co_return co_await inner_->calendar(std::move(first), std::move(last));
  }
  pipeline::Awaitable<pipeline::StoreAnswer> photos(std::int64_t from, std::int64_t to) override {
    co_return co_await inner_->photos(from, to);
  }
  pipeline::Awaitable<std::optional<std::string>> frontier(std::string prompt) override {
    co_return co_await inner_->frontier(std::move(prompt));
  }
  std::string model() override { return inner_->model(); }

 private:
  std::unique_ptr<pipeline::Host> inner_;
};

struct Bench {
  ostrel::testing::FakeShell shell;
  std::shared_ptr<ostrel::testing::MemorySecrets> secrets = std::make_shared<ostrel::testing::MemorySecrets>();
  std::shared_ptr<ostrel::app::AppCore> core;
  ostrel::app::AppHandle app;
  FakeModelServer model;

  Bench(const fs::path& home, const fs::path& data, const fs::path& resources) {
    ostrel::app::AppOptions options;
    options.secrets = secrets;
    options.account_service = "http://127.0.0.1:9";
    options.data_dir = data;
    options.resource_dir = resources;
    options.home = home;
    core = std::make_shared<ostrel::app::AppCore>(shell, std::move(options));
    core->context.identifier = kIdentifier;
    ostrel::testing::register_program_states(core->states);
    app = ostrel::app::AppHandle(core);

    ostrel::ostrel_account::Session s;
    s.client_id = "ostrel_client_bench";
    s.access_token = "access";
    s.refresh_token = "refresh";
    s.expires_at = static_cast<std::uint64_t>(std::time(nullptr)) + 3600;
    s.user.sub = kOwner;
    s.resource = "http://127.0.0.1:9/api/v1";
    s.granted_scopes = {"desktop.session"};
    secrets->put(std::string(kIdentifier) + ".ostrel-account", "ostrel-user",
                 std::string(ostrel::ostrel_account::write_session(s).text()));
    app.state<ostrel::source_access::SourceAccess>().set_mode("messages", "read_only");
    model.stream("/v1/chat/completions",
                 {FakeModelServer::content_event(R"({"verdict":"keep","summary":"Lunch tomorrow"})"),
                  "data: [DONE]\n\n"},
                 FakeModelServer::Framing::UntilClose);
  }

  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(core->runtime.executor(), std::move(task), boost::asio::use_future).get();
  }
  std::uint64_t generation() { return app.state<ostrel::ostrel_account::AccountState>().generation.load(); }
  Json store(Json action) {
    auto reply = run(ostrel::local_store::request(app, generation(), kOwner, std::move(action)));
    if (!reply) fail("a worker request failed: " + reply.error());
    return *reply;
  }
  std::string new_run() { return ostrel::uuid::hyphenated(*ostrel::uuid::random()); }
};

}  // namespace

int main(int argc, char** argv) {
  const auto [resources, rounds] = ostrel::bench::run_args(argc, argv, 3, fail);
  const auto [root, home, data] = ostrel::bench::run_folders("ostrel-overnight-bench", fail);
  const std::int64_t now = std::time(nullptr);
  auto start = Clock::now();
  const fs::path db = generate(home, now);
  std::printf("generated chat.db: %lld messages, %lld in the window from %lld peers, in %.1f s\n",
              static_cast<long long>(kMessages), static_cast<long long>(kRecent), static_cast<long long>(kPeers),
              ms_since(start) / 1000);

  Bench bench(home, data, resources);
  auto endpoint = ostrel::runtimes::local::Endpoint::parse(bench.model.address() + "/v1");
  if (!endpoint) fail("the model address does not parse");
  pipeline::RunSettings settings;
  for (const char* source : {"calendar", "whatsapp", "gmail", "instagram", "photos"}) settings.sources[source] = false;

  std::vector<double> run_ms, floor_ms;
  int stores = 0, pages = 0, model_calls = 0;
  for (int round = 0; round < rounds; ++round) {
    bench.store(Json{{"command", "overnight_reset_cursors"}});
    pipeline::AppHostConfig config;
    config.owner = kOwner;
    config.endpoint = *endpoint;
    config.model = "gemma4:12b";
    config.cancel = bench.app.state<ostrel::overnight::OvernightState>().cancelled;
    config.generation = bench.generation();
    CountingHost host(pipeline::app_host(bench.app, std::move(config)));
    auto t = Clock::now();
    auto outcome = bench.run(pipeline::run(host, settings, bench.new_run(), "manual"));
    run_ms.push_back(ms_since(t));
    if (!outcome) fail("the run failed: " + outcome.error());
    if (!std::holds_alternative<pipeline::Completed>(*outcome)) fail("the run did not complete");
    stores = host.stores;
    pages = host.pages;
    model_calls = host.model_calls;

    // The floor: the same pages read bare, then as many checkpoint round
    // trips with the run's items as the run made worker requests.
    const auto services = ostrel::local_messages::program_services();
    const ostrel::message_archive_read::ReadContext context{bench.app, services.get(), kOwner, home};
    auto root_folder = ostrel::message_archive_read::attachment_root("messages", home);
    if (!root_folder) fail("no attachment folder");
    auto f = Clock::now();
    std::int64_t after = 0;
    for (int page = 0; page < pages; ++page) {
      auto batch = ostrel::message_archive_read::guarded_read_rowid(context, "messages", db, *root_folder, after,
                                                                    now - kWindow, now);
      if (!batch) fail("the bare read failed: " + batch.error());
      after = batch->after;
      if (!batch->more) break;
    }
    const double reads = ms_since(f);
    const std::string floor_run = bench.new_run();
    bench.store(Json{{"command", "overnight_begin"}, {"run", floor_run}, {"trigger", "manual"}, {"now", now}});
    Json checkpoint = host.checkpoints.empty() ? Json::object() : host.checkpoints.front();
    checkpoint["run"] = floor_run;
    auto c = Clock::now();
    for (int i = 0; i < stores; ++i) bench.store(checkpoint);
    floor_ms.push_back(reads + ms_since(c));
    bench.store(Json{{"command", "overnight_finish"}, {"run", floor_run}, {"state", "cancelled"},
                     {"reason", "cancelled"}, {"stats", Json::object()}, {"digest", nullptr}, {"sync", false},
                     {"now", now}});
  }
  bench.core->shut_down();

  const double run = median(run_ms), floor = median(floor_ms);
  std::printf("run of Messages (%d pages, %d worker requests, %d model calls): median %8.1f ms (%d rounds)\n", pages,
              stores, model_calls, run, rounds);
  std::printf("floor: %d bare page reads + %d bare checkpoint round trips:  median %8.1f ms\n", pages, stores, floor);
  std::printf("ratio %.2fx (goal: within 1.5x)\n", run / floor);
  fs::remove_all(root);
  return 0;
}
