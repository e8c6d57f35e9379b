// Times the Messages reads of the interface on a generated store of 10,000
// direct chats and 1,000,000 messages: the chat list, one conversation and a
// search, each beside Debian's sqlite3 shell running the same statements on
// the same file. Prints milliseconds and the ratio to the shell (goal: at
// most 1.5; the chat list also under 0.5 s). The shell's time is net of its
// own start, measured with a statement that reads nothing.
//
//   messages_bench [runs]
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
#include "desktop/sources/messages/imessage_view.h"
#include "desktop/sources/messages/whatsapp_view.h"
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
constexpr char kQuery[] = "zebra";

void generate(testing::MessagesFixture& f) {
  auto run = [&](const std::string& sql) { ostrel::bench::exec_or_exit(f, sql); };
  const std::string chats = std::to_string(kChats);
  const std::string messages = std::to_string(kMessages);
  run("BEGIN");
  ostrel::bench::add_direct_chats(f, kChats, std::nullopt);
  // Dates in nanoseconds, one second apart; every 97th message mentions the
  // searched word, every 50th is unread.
  run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + messages +
      ") INSERT INTO message (ROWID, guid, text, is_from_me, date, service, is_read, date_delivered, handle_id) "
      "SELECT i, 'M' || i, 'message ' || i || CASE WHEN i % 97 = 0 THEN ' about a zebra' ELSE ' about lunch' END, "
      "i % 2, (600000000 + i) * 1000000000, CASE WHEN i % 3 = 0 THEN 'SMS' ELSE 'iMessage' END, "
      "CASE WHEN i % 50 = 0 THEN 0 ELSE 1 END, i, (i % " + chats + ") + 1 FROM n");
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

  auto store = *imessage_view::Store::local(home.path());
  auto db = imessage_view::open(store.database);
  auto schema = *imessage_view::schema(*db);
  auto chats = *imessage_view::direct_chats(*db, kPeer);

  const fs::path scripts = home.path() / "scripts";
  fs::create_directories(scripts);
  write_script(scripts / "empty.sql", "SELECT 1;\n");
  write_script(scripts / "chats.sql", imessage_view::chat_list_sql(schema) + ";\n");
  write_script(scripts / "conversation.sql",
               ".parameter set ?1 \"'" + std::string(kPeer) + "'\"\nSELECT chat FROM (" +
                   imessage_view::kDirectChatQuery + ") WHERE peer=?1 LIMIT 20;\n.parameter set ?1 " +
                   std::to_string(chats[0]) + "\n" + imessage_view::conversation_sql(schema, 1) +
                   ";\nSELECT m.ROWID,m.associated_message_guid,m.associated_message_type,m.is_from_me,"
                   "m.associated_message_emoji FROM chat_message_join cm JOIN message m ON m.ROWID=cm.message_id "
                   "WHERE cm.chat_id IN (?1) AND m.associated_message_type BETWEEN 2000 AND 3999 AND "
                   "m.associated_message_guid IS NOT NULL ORDER BY m.date,m.ROWID LIMIT 5000;\n");
  write_script(scripts / "search.sql", ".parameter set ?1 \"'" + whatsapp_view::like_pattern(kQuery) + "'\"\n" +
                                           imessage_view::search_sql(schema) + ";\n");

  // Warm the file cache for both sides.
  (void)imessage_view::chats(store);
  (void)shell_ms(store.database, scripts / "chats.sql");
  std::vector<double> empties;
  for (int i = 0; i < runs; ++i) empties.push_back(shell_ms(store.database, scripts / "empty.sql"));
  const double baseline = median(empties);
  std::printf("sqlite3 start and open: %.1f ms (taken off its figures)\n\n", baseline);
  std::printf("%-14s %10s %10s %7s\n", "read", "ours ms", "sqlite3 ms", "ratio");

  struct Row {
    const char* name;
    double ours;
    double shell;
  };
  std::vector<Row> rows;
  rows.push_back({"chat list", our_ms(runs, [&] { return imessage_view::chats(store).has_value(); }),
                  shell_median(runs, store.database, scripts / "chats.sql", baseline)});
  rows.push_back({"conversation", our_ms(runs, [&] { return imessage_view::conversation(store, kPeer).has_value(); }),
                  shell_median(runs, store.database, scripts / "conversation.sql", baseline)});
  rows.push_back({"search", our_ms(runs, [&] { return imessage_view::search(store, kQuery).has_value(); }),
                  shell_median(runs, store.database, scripts / "search.sql", baseline)});
  for (const auto& r : rows) {
    std::printf("%-14s %10.1f %10.1f %7.2f\n", r.name, r.ours, r.shell, r.shell > 0 ? r.ours / r.shell : 0.0);
  }
  std::printf("\nchat list under 500 ms: %s\n", rows[0].ours < 500 ? "yes" : "no");
  return 0;
}
