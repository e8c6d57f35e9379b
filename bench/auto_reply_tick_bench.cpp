// Times one auto-reply tick with nothing due (the tick command: owner check,
// gate, snapshot, held-item pass, owed conversations) on a store of 300
// held replies that are not due, 5,000 sent ones and 200 conversations that
// owe the owner's reply, with a Messages database of those conversations,
// beside the bare `state` and `reply_list` round trips through the same
// bridge. Prints milliseconds and the ratio (goal: at most 1.5).
//
//   auto_reply_tick_bench [runs]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_worker.h"
#include "figures.h"
#include "chat_db.h"
#include "core/crypto.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/slots.h"
#include "desktop/account/source_access.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/replies/auto_reply/clock.h"
#include "desktop/replies/auto_reply/commands.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/replies/message_actions/access_modes.h"
#include "desktop/replies/message_actions/conversation_signals.h"
#include "testing/fake_account_service.h"
#include "testing/messages_fixtures.h"
#include "testing/temp_folder.h"

namespace {

using namespace ostrel;
using json::Json;
using ostrel::bench::fail;
using ostrel::bench::median;
using ostrel::bench::ms_since;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kOwner[] = "owner-1";
constexpr int kOwed = 200;
constexpr int kHistoryPeople = 50;
constexpr int kSent = 5'000;
constexpr int kOtherHeld = 100;
constexpr std::int64_t kAppleEpoch = 978'307'200;
// The tick's clock: 10:00 local, outside the quiet hours.
constexpr std::int64_t kNow = kAppleEpoch + 800'000'000;
constexpr std::int64_t kMinute = 600;
constexpr std::int64_t kReceived = kNow - 7'200;
constexpr std::int64_t kOwnerOut = kNow - 20'000;

std::string numbered(const char* format, int n) {
  char buf[80];
  std::snprintf(buf, sizeof buf, format, n);
  return buf;
}
std::string item_id(int n) { return numbered("00000000-0000-4000-8000-%012d", n); }
std::string made_up_thread(int n) { return numbered("%064d", n); }
std::string owed_peer(int i) { return numbered("+1555%07d", i); }  // as add_direct_chats names them
std::string owed_person(int i) { return numbered("p-%03d", i); }
std::string history_person(int i) { return numbered("h-%02d", i); }

fs::path bin_dir() {
  if (const char* set = std::getenv("OSTREL_BIN_DIR")) return set;
  return fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
}

// The store's own worker kept open for the many writes of the set-up.
struct Seeder {
  bench::Worker worker;
  int next = 0;

  Json run(const Json& action, const std::string& expected = "\"result\"") {
    const std::string line = json::dump(Json{{"id", std::to_string(++next)}, {"owner", kOwner}, {"action", action}});
    return json::parse_strict(worker.expect(line + "\n", expected)).value_or(Json())["result"];
  }
  Json auto_reply(const char* operation, Json args, std::int64_t now, const std::string& expected = "\"result\"") {
    return run({{"command", "auto_reply"}, {"operation", operation}, {"args", std::move(args)}, {"now", now}}, expected);
  }
  void enqueue(int id, const std::string& thread, const std::string& person, const std::string& peer,
               std::int64_t received, std::int64_t owner_out, std::int64_t due, std::int64_t now) {
    auto_reply("enqueue",
               {{"id", item_id(id)}, {"threadId", thread}, {"personId", person}, {"peer", peer}, {"text", "haha nice"},
                {"state", "held"}, {"receivedAt", received}, {"ownerOutAt", owner_out}, {"dueAt", due}},
               now, "\"inserted\":true");
  }
};

void seed(Seeder& s) {
  Json contacts = Json::array();
  for (int i = 1; i <= kOwed; ++i) contacts.push_back({{"id", owed_person(i)}, {"name", "Owed " + std::to_string(i)}});
  for (int i = 0; i < kHistoryPeople; ++i) {
    contacts.push_back({{"id", history_person(i)}, {"name", "Earlier " + std::to_string(i)}});
  }
  // One contact scan in id order, 100 to a page.
  std::sort(contacts.begin(), contacts.end(), [](const Json& a, const Json& b) { return a["id"] < b["id"]; });
  s.run({{"command", "contacts_begin"}, {"as_of", "snap"}, {"started_at", 1}});
  Json cursor = nullptr;
  for (std::size_t at = 0; at < contacts.size(); at += 100) {
    const std::size_t end = std::min(contacts.size(), at + 100);
    Json page = Json::array();
    for (std::size_t i = at; i < end; ++i) page.push_back(contacts[i]);
    Json next = end < contacts.size() ? contacts[end - 1]["id"] : Json(nullptr);
    s.run({{"command", "contacts_apply"}, {"as_of", "snap"}, {"cursor", cursor}, {"next_cursor", next},
           {"items", page}, {"fetched_at", 1000}});
    cursor = next;
  }
  const std::int64_t first = kNow - 3 * 86'400 - static_cast<std::int64_t>(kSent) * 1'800;
  s.auto_reply("settings", {{"enabled", true}, {"dailyCap", 50}}, first - 10'000);
  for (const Json& c : contacts) s.auto_reply("person", {{"personId", c["id"]}, {"allowed", true}}, first - 10'000);

  // 5,000 replies sent over the last months, 30 minutes apart, each of the
  // 50 earlier people about once a day in a conversation of their own.
  for (int k = 0; k < kSent; ++k) {
    const std::int64_t at = first + static_cast<std::int64_t>(k) * 1'800;
    const int who = k % kHistoryPeople;
    s.enqueue(100'000 + k, made_up_thread(1 + who), history_person(who), numbered("+1666%07d", who), at - 4'000,
              at - 5'000, at, at - 100);
    s.auto_reply("claim", {{"id", item_id(100'000 + k)}}, at, "\"claimed\":true");
    s.auto_reply("finish", {{"id", item_id(100'000 + k)}, {"state", "sent"}}, at + 1);
  }

  // 200 conversations owe a reply, each with its reply held for tomorrow.
  Json observations = Json::array();
  for (int i = 1; i <= kOwed; ++i) {
    observations.push_back({{"peer", owed_peer(i)}, {"personId", owed_person(i)}, {"lastInboundAt", kReceived},
                            {"lastOutboundAt", kOwnerOut}});
  }
  s.run({{"command", "observe_replies"}, {"source", "imessage"}, {"observations", observations}, {"now", kNow - 60}});
  const Json list = s.run({{"command", "reply_list"}, {"now", kNow - 60}});
  std::map<std::string, std::string> threads;
  for (const Json& item : list["items"]) threads[item["peer"].get<std::string>()] = item["threadId"];
  if (threads.size() != kOwed) fail("the worker lists " + std::to_string(threads.size()) + " owed conversations");
  for (int i = 1; i <= kOwed; ++i) {
    s.enqueue(i, threads[owed_peer(i)], owed_person(i), owed_peer(i), kReceived, kOwnerOut, kNow + 40'000, kNow - 60);
  }
  // And 100 more held replies in conversations that no longer owe one.
  for (int j = 0; j < kOtherHeld; ++j) {
    s.enqueue(1'000 + j, made_up_thread(1'000 + j), history_person(j % kHistoryPeople), numbered("+1777%07d", j),
              kReceived, kOwnerOut, kNow + 40'000, kNow - 60);
  }
}

// The Messages side: each owed conversation with the owner's message and
// the newer one from the other person.
void generate(ostrel::testing::MessagesFixture& f) {
  ostrel::bench::exec_or_exit(f, "BEGIN");
  ostrel::bench::add_direct_chats(f, kOwed, std::nullopt);
  ostrel::bench::exec_or_exit(
      f, "INSERT INTO message (ROWID, guid, text, is_from_me, date, service, is_read, handle_id) "
         "SELECT c.ROWID * 2 - 1, 'O' || c.ROWID, 'see you', 1, " + std::to_string((kOwnerOut - kAppleEpoch) * 1'000'000'000) +
         ", 'iMessage', 1, c.ROWID FROM chat c");
  ostrel::bench::exec_or_exit(
      f, "INSERT INTO message (ROWID, guid, text, is_from_me, date, service, is_read, handle_id) "
         "SELECT c.ROWID * 2, 'I' || c.ROWID, 'so cute', 0, " + std::to_string((kReceived - kAppleEpoch) * 1'000'000'000) +
         ", 'iMessage', 1, c.ROWID FROM chat c");
  ostrel::bench::exec_or_exit(
      f, "INSERT INTO chat_message_join (chat_id, message_id, message_date) SELECT handle_id, ROWID, date FROM message");
  ostrel::bench::exec_or_exit(f, "COMMIT");
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  ostrel::testing::TempHome home;
  ostrel::testing::MessagesFixture fixture(home.path());
  generate(fixture);
  (void)fixture.db().exec("PRAGMA wal_checkpoint(TRUNCATE)");

  ostrel::testing::FakeAccountService service;
  ostrel::testing::TempFolder data{"auto-reply-bench"};
  ostrel_account::testing::AccountApp t{service.issuer(), data.path(), bin_dir()};
  t.core->options.home = home.path();
  t.store("ostrel-user", ostrel_account::testing::session_for(kOwner, service.issuer() + "/api/v1",
                                                               {"desktop.session"}, ostrel_account::now() + 3600));
  t.app.state<source_access::SourceAccess>().set_mode("messages", "read_only");
  message_actions::messaging_set_access(t.app, "messages", "read_only");
  auto_reply::set_clock(auto_reply::Clock{kNow, kMinute});

  // The first request makes the store and its key; the set-up then writes
  // through one worker of its own on that store.
  auto bridge = [&](Json action) {
    auto r = t.run(local_store::request(t.app, 0, kOwner, std::move(action)));
    if (!r) fail("the bridge failed: " + r.error());
    return *r;
  };
  bridge(Json{{"command", "reply_list"}, {"now", kNow}});
  const std::string hash = crypto::sha256_hex(kOwner);
  auto key = t.secrets->get(std::string(ostrel_account::testing::kIdentifier) + ".local-replica-key", hash);
  if (!key) fail("no store key was made");
  Json key_list = Json::array();
  for (unsigned char b : *key) key_list.push_back(b);
  const std::string handshake = json::dump(Json{{"protocol", 1}, {"owner", kOwner}, {"key", key_list}}) + "\n";
  const fs::path store = data.path() / "encrypted-life" / hash / "life.db";
  auto begin = Clock::now();
  {
    Seeder s{bench::Worker::start((bin_dir() / "ostrel-vivi-zavozar").string(), store.string(), handshake)};
    seed(s);
    std::printf("stored %d sent, %d held and %d owed conversations in %.0f ms\n", kSent, kOwed + kOtherHeld, kOwed,
                ms_since(begin));
    // The two operations inside a worker that is already open.
    std::vector<double> state_ops, list_ops;
    for (int i = 0; i < 11; ++i) {
      auto start = Clock::now();
      s.auto_reply("state", nullptr, kNow);
      state_ops.push_back(ms_since(start));
      start = Clock::now();
      s.run({{"command", "reply_list"}, {"now", kNow}});
      list_ops.push_back(ms_since(start));
    }
    std::printf("inside an open worker: state %.1f ms, reply_list %.1f ms\n", median(state_ops), median(list_ops));
    s.worker.close();
  }

  // The snapshot must hold what the tick is meant to walk over.
  const Json state = bridge(Json{{"command", "auto_reply"}, {"operation", "state"}, {"args", nullptr}, {"now", kNow}});
  std::size_t held = 0;
  for (const Json& item : state["items"]) held += item["state"] == "held";
  if (held != kOwed + kOtherHeld || state["sent24h"] != 0) fail("unexpected snapshot: " + std::to_string(held) + " held");

  const auto_reply::TickRequest request{kOwner, "local", std::nullopt, std::nullopt};
  std::vector<double> tick, bare;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    auto report = t.run(auto_reply::auto_reply_tick(t.app, request));
    tick.push_back(ms_since(start));
    if (!report) fail("the tick failed: " + report.error());
    if ((*report)["sent"] != 0 || (*report)["held"] != 0 || (*report)["resolved"] != 0 || (*report)["drafted"] != false) {
      fail("the tick changed something: " + json::dump(*report));
    }

    start = Clock::now();
    bridge(Json{{"command", "auto_reply"}, {"operation", "state"}, {"args", nullptr}, {"now", kNow}});
    bridge(Json{{"command", "reply_list"}, {"now", kNow}});
    bare.push_back(ms_since(start));
  }
  // Where the difference goes: the owner check and the Messages times read
  // the drafting pass once made for each owed conversation, beside the one
  // batched read it makes now.
  std::vector<double> owner_checks, time_reads, kept_reads, batch_reads, direct_reads, states, lists;
  std::vector<std::string> peers;
  for (int k = 1; k <= kOwed; ++k) peers.push_back(owed_peer(k));
  const std::uint64_t generation = ostrel_account::account_generation(t.app);
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    for (int k = 1; k <= kOwed; ++k) {
      if (!t.run(ostrel_account::owner_generation(t.app, kOwner))) fail("the owner check failed");
    }
    owner_checks.push_back(ms_since(start));
    start = Clock::now();
    for (int k = 1; k <= kOwed; ++k) {
      auto read = t.run(message_actions::latest_times(t.app, generation, owed_peer(k)));
      if (!read || read->person != kReceived) fail("the times read failed");
    }
    time_reads.push_back(ms_since(start));
    // As the tick reads them: one connection kept for all 200.
    start = Clock::now();
    auto reader = std::make_shared<message_actions::TimesReader>();
    for (int k = 1; k <= kOwed; ++k) {
      auto read = t.run(message_actions::latest_times(t.app, generation, owed_peer(k), reader));
      if (!read || read->person != kReceived) fail("the kept-connection times read failed");
    }
    kept_reads.push_back(ms_since(start));
    // As the tick reads them now: all 200 in one guarded read.
    start = Clock::now();
    auto batch = t.run(message_actions::latest_times_of(t.app, generation, peers, reader));
    if (!batch || batch->size() != peers.size()) fail("the batched times read failed");
    batch_reads.push_back(ms_since(start));
    start = Clock::now();
    for (int k = 1; k <= kOwed; ++k) {
      if (!message_actions::direct_times(fixture.database(), owed_peer(k))) fail("the direct times read failed");
    }
    direct_reads.push_back(ms_since(start));
    start = Clock::now();
    bridge(Json{{"command", "auto_reply"}, {"operation", "state"}, {"args", nullptr}, {"now", kNow}});
    states.push_back(ms_since(start));
    start = Clock::now();
    bridge(Json{{"command", "reply_list"}, {"now", kNow}});
    lists.push_back(ms_since(start));
  }
  std::printf("state: %.1f ms; reply_list: %.1f ms; %d owner checks: %.1f ms; %d Messages times reads: %.1f ms "
              "(of which the bare reads on this thread: %.1f ms); the same through one kept connection: %.1f ms; "
              "all in one read: %.1f ms\n",
              median(states), median(lists), kOwed, median(owner_checks), kOwed, median(time_reads),
              median(direct_reads), median(kept_reads), median(batch_reads));

  const double ours = median(tick), floor = median(bare);
  std::printf("runs: %d\n", runs);
  std::printf("auto_reply_tick with nothing due: %.1f ms; state + reply_list round trips: %.1f ms; ratio %.2f "
              "(goal <= 1.5)\n",
              ours, floor, floor > 0 ? ours / floor : 0.0);
  return 0;
}
