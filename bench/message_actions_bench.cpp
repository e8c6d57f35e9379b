// Times the message actions' reads of the Messages store on a generated
// chat.db of 10,000 direct chats and 1,000,000 messages: the conversation
// read of `local_message_thread`, the activity token of automatic replies
// (`direct_activity`, with its route fingerprint) and the route of a send
// (`send_route`), each beside Debian's sqlite3 shell running the same
// statements on the same file. Prints milliseconds and the ratio to the
// shell (goal: at most 1.5). The shell's time is net of its own start.
//
//   message_actions_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "chat_db.h"
#include "figures.h"
#include "sqlite_shell.h"
#include "core/process.h"
#include "desktop/replies/message_actions/conversation_signals.h"
#include "desktop/replies/message_actions/source_routes.h"
#include "desktop/replies/message_actions/thread_reads.h"
#include "testing/messages_fixtures.h"

namespace {

using ostrel::bench::median;
using ostrel::bench::ms_since;
using ostrel::bench::our_ms;
using ostrel::bench::shell_median;
using ostrel::bench::shell_ms;
using ostrel::bench::write_script;

using namespace ostrel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kChats = 10'000;
constexpr int kMessages = 1'000'000;
constexpr char kPeer[] = "+15550004242";

void generate(testing::MessagesFixture& f) {
  auto run = [&](const std::string& sql) { ostrel::bench::exec_or_exit(f, sql); };
  const std::string chats = std::to_string(kChats);
  const std::string messages = std::to_string(kMessages);
  run("BEGIN");
  ostrel::bench::add_direct_chats(f, kChats, std::string("account-1"));
  // Dates in nanoseconds, one second apart; every 20th message a tapback,
  // every 7th without plain text but with a rich-text body.
  run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + messages +
      ") INSERT INTO message (ROWID, guid, text, attributedBody, is_from_me, date, service, associated_message_type, "
      "handle_id) SELECT i, 'M' || i, CASE WHEN i % 7 = 0 THEN NULL ELSE 'message ' || i || ' about lunch' END, "
      "CASE WHEN i % 7 = 0 THEN X'040B73747265616D747970656481E803840140848484124E5341747472696275746564537472696E6700"
      "8484084E534F626A656374008592848484084E53537472696E67019484012B0568656C6C6F' END, i % 2, "
      "(600000000 + i) * 1000000000, 'iMessage', CASE WHEN i % 20 = 0 THEN 2000 ELSE 0 END, (i % " + chats +
      ") + 1 FROM n");
  run("INSERT INTO chat_message_join (chat_id, message_id, message_date) SELECT handle_id, ROWID, date FROM message");
  run("COMMIT");
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  testing::TempHome home;
  testing::MessagesFixture fixture(home.path());
  auto begin = Clock::now();
  generate(fixture);
  std::printf("generated %d chats and %d messages in %.0f ms\n", kChats, kMessages, ms_since(begin));
  (void)fixture.db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
  const fs::path db = fixture.database();

  const std::string peer = ".parameter set ?1 \"'" + std::string(kPeer) + "'\"\n";
  const std::string route = "iMessage;-;" + std::string(kPeer);
  const fs::path scripts = home.path() / "scripts";
  fs::create_directories(scripts);
  write_script(scripts / "empty.sql", "SELECT 1;\n");
  write_script(scripts / "thread.sql", "PRAGMA table_info(message);\n" + peer +
                                           message_actions::messages_thread_sql(true) + ";\n");
  write_script(scripts / "route.sql", peer + message_actions::kMessagesRouteSql + ";\n");
  write_script(scripts / "activity.sql", peer + message_actions::kMessagesRouteSql + ";\n.parameter set ?1 \"'" +
                                             route + "'\"\nSELECT account_id FROM chat WHERE guid=?1;\n" + peer +
                                             message_actions::kActivitySql + ";\n");

  (void)message_actions::thread(db, "messages", kPeer);
  (void)shell_ms(db, scripts / "thread.sql");
  std::vector<double> empties;
  for (int i = 0; i < runs; ++i) empties.push_back(shell_ms(db, scripts / "empty.sql"));
  const double baseline = median(empties);
  std::printf("sqlite3 start and open: %.1f ms (taken off its figures)\n\n", baseline);
  std::printf("%-22s %10s %10s %7s\n", "read", "ours ms", "sqlite3 ms", "ratio");

  struct Row {
    const char* name;
    double ours;
    double shell;
  } rows[] = {
      {"local_message_thread", our_ms(runs, [&] { return message_actions::thread(db, "messages", kPeer).has_value(); }),
       shell_median(runs, db, scripts / "thread.sql", baseline)},
      {"direct_activity", our_ms(runs, [&] { return message_actions::direct_activity(db, kPeer).has_value(); }),
       shell_median(runs, db, scripts / "activity.sql", baseline)},
      {"send_route", our_ms(runs, [&] { return message_actions::send_route(db, "messages", kPeer).has_value(); }),
       shell_median(runs, db, scripts / "route.sql", baseline)},
  };
  for (const auto& r : rows) {
    std::printf("%-22s %10.2f %10.2f %7.2f\n", r.name, r.ours, r.shell, r.shell > 0 ? r.ours / r.shell : 0.0);
  }
  return 0;
}
