// Times one reply suggestion end to end (owner check, life brief, thread
// read, prompt, one local-model exchange with a model that answers at once,
// validation, origin and save through the real worker) on a Messages store
// of 1,000,000 messages, beside the bare thread read plus the same model
// exchange with one bare worker round trip added (spawn, handshake, open,
// one request, close on a fresh store), since a suggestion's store requests
// need one worker session of their own and that session alone outlasts the
// rest of the floor. Prints milliseconds and that ratio (goal: at most 1.5),
// and for reference the ratio to the floor without the session.
//
//   draft_suggestion_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_worker.h"
#include "chat_db.h"
#include "figures.h"
#include "desktop/account/slots.h"
#include "desktop/account/source_access.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/replies/message_actions/access_modes.h"
#include "desktop/replies/message_actions/thread_reads.h"
#include "desktop/replies/reply_drafts/prompt.h"
#include "desktop/replies/reply_drafts/suggestion.h"
#include "runtime-connections/local_chat.h"
#include "testing/fake_account_service.h"
#include "testing/fake_model_server.h"
#include "testing/messages_fixtures.h"
#include "testing/temp_folder.h"

namespace {

using namespace ostrel;
using json::Json;
using ostrel::bench::median;
using ostrel::bench::ms_since;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kChats = 10'000;
constexpr int kMessages = 1'000'000;
constexpr char kPeer[] = "+15550004242";
constexpr char kOwner[] = "owner-1";

void generate(ostrel::testing::MessagesFixture& f) {
  auto run = [&](const std::string& sql) { ostrel::bench::exec_or_exit(f, sql); };
  const std::string chats = std::to_string(kChats);
  run("BEGIN");
  ostrel::bench::add_direct_chats(f, kChats, std::nullopt);
  run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(kMessages) +
      ") INSERT INTO message (ROWID, guid, text, is_from_me, date, service, is_read, date_delivered, handle_id) "
      "SELECT i, 'M' || i, 'message ' || i || ' about lunch', i % 2, (600000000 + i) * 1000000000, 'iMessage', 1, i, "
      "(i % " + chats + ") + 1 FROM n");
  run("INSERT INTO chat_message_join (chat_id, message_id, message_date) SELECT handle_id, ROWID, date FROM message");
  run("COMMIT");
}

fs::path bin_dir() {
  if (const char* set = std::getenv("OSTREL_BIN_DIR")) return set;
  return fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  ostrel::testing::TempHome home;
  ostrel::testing::MessagesFixture fixture(home.path());
  auto begin = Clock::now();
  generate(fixture);
  (void)fixture.db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
  std::printf("generated %d chats and %d messages in %.0f ms\n", kChats, kMessages, ms_since(begin));

  ostrel::testing::FakeAccountService service;
  ostrel::testing::TempFolder data{"draft-bench"};
  ostrel_account::testing::AccountApp t{service.issuer(), data.path(), bin_dir()};
  t.core->options.home = home.path();
  t.store("ostrel-user", ostrel_account::testing::session_for(kOwner, service.issuer() + "/api/v1",
                                                               {"desktop.session"}, ostrel_account::now() + 3600));
  t.app.state<source_access::SourceAccess>().set_mode("messages", "read_only");
  message_actions::messaging_set_access(t.app, "messages", "read_only");

  ostrel::testing::FakeModelServer model;
  model.stream("/v1/chat/completions",
               {ostrel::testing::FakeModelServer::content_event("SUMMARY: Say yes\nDRAFT:\nsounds good"), "data: [DONE]\n\n"},
               ostrel::testing::FakeModelServer::Framing::UntilClose);

  const app::Args args(Json{{"expectedOwner", kOwner}, {"source", "messages"}, {"peer", kPeer}, {"runtimeId", "local"},
                            {"model", "m1"}, {"localEndpoint", model.address()}});
  ostrel::bench::PrivateFolder worker_folder;
  Json key = Json::array();
  for (int i = 0; i < 32; ++i) key.push_back(i);
  const std::string handshake = json::dump(Json{{"protocol", 1}, {"owner", kOwner}, {"key", key}}) + "\n";
  const std::string status_line =
      json::dump(Json{{"id", "1"}, {"owner", kOwner}, {"action", {{"command", "archive_status"}}}}) + "\n";
  const std::string worker = (bin_dir() / "ostrel-vivi-zavozar").string();
  (void)ostrel::bench::one_request(worker, worker_folder.db(), handshake, status_line, "\"result\"");
  std::vector<double> full, bare, session;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    auto drafted = t.run(reply_drafts::draft_reply_suggestion(t.app, args));
    full.push_back(ms_since(start));
    if (!drafted) {
      std::fprintf(stderr, "the suggestion failed: %s\n", drafted.error().c_str());
      return 1;
    }

    start = Clock::now();
    auto lines = t.run(message_actions::draft_thread(t.app, kOwner, "messages", kPeer, 20));
    if (!lines) {
      std::fprintf(stderr, "the thread read failed: %s\n", lines.error().c_str());
      return 1;
    }
    std::string prompt;
    for (const auto& line : *lines) prompt += line.text + "\n";
    std::atomic<bool> cancel{false};
    auto endpoint = runtimes::local::Endpoint::parse(model.address());
    std::vector<runtimes::local::ChatMessage> messages{{std::string("user"), prompt}};
    auto answer = t.run(runtimes::local::chat(*endpoint, "m1", std::move(messages), std::chrono::seconds(30), cancel, {}));
    bare.push_back(ms_since(start));
    if (!answer) {
      std::fprintf(stderr, "the model exchange failed: %s\n", answer.error().c_str());
      return 1;
    }
    session.push_back(ostrel::bench::one_request(worker, worker_folder.db(), handshake, status_line, "\"result\""));
  }
  const double ours = median(full), floor = median(bare);
  const double with_session = floor + median(session);
  std::printf("draft_reply_suggestion: %.1f ms; draft_thread + one model exchange + one bare worker session "
              "(%.1f ms): %.1f ms; ratio %.2f (goal <= 1.5)\n",
              ours, median(session), with_session, with_session > 0 ? ours / with_session : 0.0);
  std::printf("for reference, draft_thread + one model exchange alone: %.1f ms; ratio %.2f\n", floor,
              floor > 0 ? ours / floor : 0.0);
  return 0;
}
