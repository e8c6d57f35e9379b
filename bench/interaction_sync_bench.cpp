// One interaction sync pass of Messages (read, snapshot, match, queue,
// upload) over a generated chat.db of 1,000,000 messages, 60,000 of them in
// the last 30 days, with the real worker and the account service on a fake,
// beside its floors: the read's statements stepped by our own SQLite build
// in this process (every row and column read in its own type, nothing else
// done: a true lower bound of the read), Debian's sqlite3 running them for
// reference, and the bare worker round trip and upload times the pass's
// count of each.
//
// Usage: interaction_sync_bench [resource folder] [rounds]
// (default: the folder holding ostrel-vivi-zavozar's resources beside this
// program or in ../bin). Prints its figures.
#include <unistd.h>

#include <algorithm>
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
#include "core/sqlite.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/session.h"
#include "desktop/account/slots.h"
#include "desktop/account/source_access.h"
#include "desktop/account/transports.h"
#include "testing/program_states.h"
#include "desktop/sources/interaction_sync/app_driver.h"
#include "desktop/sources/interaction_sync/records_link.h"
#include "desktop/sources/interaction_sync/source_database.h"
#include "desktop/local_store/store_bridge.h"
#include "testing/fake_account_service.h"
#include "testing/fake_people.h"
#include "testing/fake_shell.h"
#include "testing/imessage_fixture.h"
#include "testing/memory_secrets.h"

namespace {

using ostrel::bench::median;
using ostrel::bench::ms_since;

namespace fs = std::filesystem;
using namespace std::chrono;
using ostrel::json::Json;
using ostrel::process::Clock;
using ostrel::testing::FakeAccountService;
using ostrel::testing::FakePeople;

constexpr char kOwner[] = "bench-owner";
constexpr char kIdentifier[] = "app.ostrel.bench";
constexpr std::int64_t kMessages = 1'000'000;
constexpr std::int64_t kRecent = 60'000;
constexpr std::int64_t kPeers = 1'000;
constexpr std::int64_t kContacts = 200;
constexpr std::int64_t kAppleEpoch = 978'307'200;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "interaction_sync_bench: %s\n", what.c_str());
  std::exit(1);
}

// Debian's sqlite3 running `script` on `db`: its time in milliseconds.
double sqlite3_runs(const fs::path& db, const std::string& script, bool read_only) {
  auto start = Clock::now();
  std::vector<std::string> argv = {"/usr/bin/sqlite3", "-bail"};
  if (read_only) argv.push_back("-readonly");
  argv.push_back(db.string());
  auto child = ostrel::process::Child::spawn({.argv = argv});
  if (!child) fail("sqlite3 is not available");
  auto deadline = Clock::now() + minutes(10);
  if (!child->write_stdin(script, deadline)) fail("cannot write to sqlite3");
  child->close_stdin();
  while (child->read_line(1 << 20, deadline).status == ostrel::process::LineStatus::Line) {
  }
  auto status = child->wait(deadline);
  if (!status || *status != 0) fail("sqlite3 failed: " + child->stderr_text());
  return ms_since(start);
}

std::string phone(std::int64_t i) {
  char text[32];
  std::snprintf(text, sizeof text, "+1555%07lld", static_cast<long long>(i));
  return text;
}

// The Messages tables, then every row in one sqlite3 transaction: one
// direct chat per peer, the newest 60,000 messages spread over the last 30
// days, the rest over the ten years before, in nanoseconds as Messages
// writes them; every third message is the owner's.
fs::path generate(const fs::path& home, std::int64_t now) {
  fs::path db;
  {
    ostrel::testing::MessagesFixture schema(home);
    db = schema.database();
  }
  const std::int64_t apple_now = now - kAppleEpoch;
  const std::string peers = std::to_string(kPeers), messages = std::to_string(kMessages),
                    recent = std::to_string(kRecent);
  const std::string window = std::to_string(30 * 86'400 - 60), older = std::to_string(10 * 365 * 86'400);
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
      "SELECT i,'m-'||i,'hello',1+(i%" + peers + "),'iMessage',"
      "(CASE WHEN i<=" + recent + " THEN " + std::to_string(apple_now) + "-60-(i*" + window + ")/" + recent +
      " ELSE " + std::to_string(apple_now) + "-" + window + "-60-((i-" + recent + ")*" + older + ")/" + messages +
      " END)*1000000000,(i%3=0) FROM n;\n"
      "INSERT INTO chat_message_join(chat_id,message_id,message_date) SELECT handle_id,ROWID,date FROM message;\n"
      "COMMIT;\n";
  sqlite3_runs(db, script, false);
  return db;
}

// The read's own statements, as guarded_read runs them on this layout.
std::string read_statements() {
  return "PRAGMA query_only=ON;\n"
         "PRAGMA table_info(message);\nPRAGMA table_info(chat);\n"
         "SELECT DISTINCT destination_caller_id FROM message WHERE destination_caller_id IS NOT NULL AND "
         "destination_caller_id<>'' AND ROWID>(SELECT MAX(ROWID)-50000 FROM message) LIMIT 50;\n"
         "SELECT DISTINCT account_login FROM chat WHERE account_login IS NOT NULL AND account_login<>'' LIMIT 50;\n"
         "SELECT h.id,h.id,CASE WHEN m.date>1000000000000 THEN m.date/1000000000.0 ELSE m.date END,m.is_from_me "
         "FROM message m JOIN chat_message_join cm ON cm.message_id=m.ROWID JOIN chat c ON c.ROWID=cm.chat_id "
         "JOIN chat_handle_join ch ON ch.chat_id=cm.chat_id JOIN handle h ON h.ROWID=ch.handle_id "
         "WHERE c.style=45 AND (SELECT COUNT(*) FROM chat_handle_join peers WHERE peers.chat_id=cm.chat_id)=1 "
         "AND m.date>0 AND COALESCE(m.associated_message_type,0)=0 AND COALESCE(m.item_type,0)=0 "
         "ORDER BY m.date DESC LIMIT " +
         std::to_string(ostrel::recent_interactions::kMaxScannedRows + 1) + ";\n";
}

// The read's statements stepped in this process by our SQLite build: every
// row fetched and every column read in its own type, and nothing done with
// them.
double in_process_ms(const fs::path& db, const std::string& statements) {
  auto start = Clock::now();
  auto opened = ostrel::sqlite::Database::open(db.string(), ostrel::sqlite::OpenMode::ReadOnly);
  if (!opened) fail("cannot open the chat database");
  std::size_t bytes = 0;
  std::size_t from = 0;
  while (from < statements.size()) {
    auto end = statements.find(";\n", from);
    if (end == std::string::npos) end = statements.size();
    std::string_view sql(statements.data() + from, end - from);
    from = end + 2;
    if (sql.empty()) continue;
    auto statement = opened->prepare(sql);
    if (!statement) fail("cannot prepare a read statement");
    while (true) {
      auto step = statement->step();
      if (!step) fail("a read statement failed");
      if (*step == ostrel::sqlite::Step::Done) break;
      // Each column in its own type, as a reader takes it: no conversions.
      for (int c = 0; c < statement->column_count(); ++c) {
        switch (statement->column_type(c)) {
          case ostrel::sqlite::ColumnType::Text: bytes += statement->column_text_view(c).size(); break;
          case ostrel::sqlite::ColumnType::Integer: bytes += statement->column_int64(c) != 0; break;
          case ostrel::sqlite::ColumnType::Float: bytes += statement->column_double(c) != 0; break;
          default: ++bytes; break;
        }
      }
    }
  }
  if (bytes == 0) fail("the read statements gave nothing");
  return ms_since(start);
}

// The program's Driver, timing and counting its worker requests and uploads.
class TimedDriver : public ostrel::interaction_sync::AppDriver {
 public:
  using AppDriver::AppDriver;
  using Task = ostrel::interaction_sync::Task<ostrel::interaction_sync::JsonResult>;

  ostrel::interaction_sync::Task<ostrel::interaction_sync::SourceRead> read_source(std::string source) override {
    auto start = Clock::now();
    auto read = co_await AppDriver::read_source(std::move(source));
    read_ms += ms_since(start);
    co_return read;
  }
  Task store(Json command) override {
    ++stores;
    auto start = Clock::now();
    auto reply = co_await AppDriver::store(std::move(command));
    store_ms += ms_since(start);
    co_return reply;
  }
  ostrel::interaction_sync::Task<ostrel::interaction_sync::PostResult> post(Json records) override {
    ++posts;
    uploaded += records.size();
    auto start = Clock::now();
    auto answer = co_await AppDriver::post(std::move(records));
    post_ms += ms_since(start);
    co_return answer;
  }

  int stores = 0, posts = 0;
  std::size_t uploaded = 0;
  double read_ms = 0, store_ms = 0, post_ms = 0;
};

struct Bench {
  FakeAccountService service;
  FakePeople people{service, kOwner};
  ostrel::testing::FakeShell shell;
  std::shared_ptr<ostrel::testing::MemorySecrets> secrets = std::make_shared<ostrel::testing::MemorySecrets>();
  std::shared_ptr<ostrel::app::AppCore> core;
  ostrel::app::AppHandle app;

  Bench(const fs::path& home, const fs::path& data, const fs::path& resources) {
    ostrel::app::AppOptions options;
    options.secrets = secrets;
    options.account_service = service.issuer();
    options.data_dir = data;
    options.resource_dir = resources;
    options.home = home;
    core = std::make_shared<ostrel::app::AppCore>(shell, std::move(options));
    core->context.identifier = kIdentifier;
    ostrel::testing::register_program_states(core->states);
    app = ostrel::app::AppHandle(core);

    const std::string api = service.issuer() + "/api/v1";
    auto expires = static_cast<std::uint64_t>(std::time(nullptr)) + 3600;
    auto store = [&](const char* slot, std::vector<std::string> scopes) {
      ostrel::ostrel_account::Session s;
      s.client_id = "ostrel_client_bench";
      s.access_token = std::string("access-") + slot;
      s.refresh_token = "refresh";
      s.expires_at = expires;
      s.user.sub = kOwner;
      s.resource = api;
      s.granted_scopes = std::move(scopes);
      secrets->put(std::string(kIdentifier) + ".ostrel-account", slot,
                   std::string(ostrel::ostrel_account::write_session(s).text()));
    };
    store("ostrel-user", {"desktop.session"});
    store("ostrel-interactions", {"context.write"});

    std::vector<Json> contacts;
    for (std::int64_t i = 1; i <= kContacts; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "p-%04lld", static_cast<long long>(i));
      contacts.push_back(FakePeople::contact(id, "Person " + std::to_string(i),
                                             {{"communication_handles", {"phone:" + phone(i)}}}));
    }
    people.set_contacts(std::move(contacts));
    service.answer("POST", "/api/v1/desktop/interactions", FakeAccountService::json(200, {{"ok", true}}));
    service.answer("GET", "/api/v1/desktop/pending-replies", FakeAccountService::json(200, {{"replies", Json::array()}}));
    service.answer("POST", "/api/v1/desktop/pending-replies", FakeAccountService::json(200, {{"ok", true}}));

    auto& access = app.state<ostrel::source_access::SourceAccess>();
    access.set_mode("messages", "read_only");
    access.set_interaction_sync("messages", true);
  }

  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(core->runtime.executor(), std::move(task), boost::asio::use_future).get();
  }

  std::uint64_t generation() { return ostrel::ostrel_account::account_generation(app); }
};

}  // namespace

int main(int argc, char** argv) {
  const auto [resources, rounds] = ostrel::bench::run_args(argc, argv, 3, fail);
  const auto [root, home, data] = ostrel::bench::run_folders("ostrel-isync-bench", fail);
  const std::int64_t now = std::time(nullptr);
  auto start = Clock::now();
  fs::path db = generate(home, now);
  std::printf("generated chat.db: %lld messages, %lld in the last 30 days, %lld peers, in %.1f s\n",
              static_cast<long long>(kMessages), static_cast<long long>(kRecent), static_cast<long long>(kPeers),
              ms_since(start) / 1000);

  Bench bench(home, data, resources);
  // The contact mirror is fetched once beforehand, as it stays fresh for
  // the day; the pass itself then reads, snapshots, matches, queues and
  // uploads.
  auto contacts = bench.run(ostrel::interaction_sync::records::sync_contacts(bench.app, kOwner));
  if (!contacts) fail("the contact sync failed: " + contacts.error());

  // Floors: sqlite3 on the read's statements; the bare worker round trip;
  // one upload of an empty batch.
  const std::string statements = read_statements();
  std::vector<double> raw_ms, shell_ms, read_ms, trip_ms, post_ms;
  for (int i = 0; i < rounds; ++i) shell_ms.push_back(sqlite3_runs(db, statements, true));
  // The floor and the read take turns, so that both meet the same machine.
  for (int i = 0; i < rounds; ++i) {
    raw_ms.push_back(in_process_ms(db, statements));
    auto t = Clock::now();
    auto read = ostrel::interaction_sync::records::guarded_read(bench.app, db, "messages", now);
    if (!read) fail("the read failed: " + read.error());
    read_ms.push_back(ms_since(t));
  }
  for (int i = 0; i < 50; ++i) {
    auto t = Clock::now();
    auto reply = bench.run(ostrel::local_store::request(bench.app, bench.generation(), kOwner,
                                                         Json{{"command", "contacts_state"}}));
    if (!reply) fail("the worker round trip failed: " + reply.error());
    trip_ms.push_back(ms_since(t));
  }
  for (int i = 0; i < 20; ++i) {
    auto t = Clock::now();
    auto reply = bench.run(ostrel::ostrel_account::write_api(bench.app, kOwner, "desktop/interactions",
                                                             Json{{"interactions", Json::array()}}));
    if (!reply) fail("the upload failed: " + reply.error());
    post_ms.push_back(ms_since(t));
  }

  // The pass: the first one queues everything the read matched and uploads
  // as many batches as one pass sends.
  TimedDriver driver(bench.app, kOwner, bench.generation(), false);
  auto t = Clock::now();
  auto outcome = bench.run(ostrel::interaction_sync::run_source(driver, "messages"));
  double pass_ms = ms_since(t);
  auto code = ostrel::interaction_sync::outcome_code(outcome);
  if (code) fail("the pass failed: " + *code);
  bench.core->shut_down();

  const double raw = median(raw_ms), read = median(read_ms), trip = median(trip_ms), post = median(post_ms);
  const double floor = raw + driver.stores * trip + driver.posts * post;
  std::printf("the read's statements, stepped bare: median %8.1f ms (%d rounds)\n", raw, rounds);
  std::printf("sqlite3 on them, for reference:      median %8.1f ms\n", median(shell_ms));
  std::printf("guarded read:                       median %8.1f ms  ratio %.2fx (goal: within 1.5x)\n", read,
              read / raw);
  std::printf("bare worker round trip:             median %8.2f ms\n", trip);
  std::printf("bare upload (empty batch):          median %8.2f ms\n", post);
  std::printf("pass (read, snapshot, match, queue, upload): %8.1f ms\n", pass_ms);
  std::printf("  of it: read and snapshot %.1f ms, %d worker requests %.1f ms, %d uploads of %zu records %.1f ms\n",
              driver.read_ms, driver.stores, driver.store_ms, driver.posts, driver.uploaded, driver.post_ms);
  std::printf("  floor: bare read + %d round trips + %d uploads (%.1f ms): ratio %.2fx (goal: within 2x)\n",
              driver.stores, driver.posts, floor, pass_ms / floor);
  fs::remove_all(root);
  return 0;
}
