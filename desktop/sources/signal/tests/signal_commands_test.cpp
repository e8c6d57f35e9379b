// The Signal commands in the program, with the scripted signal-cli as the
// installed one and the real worker as the store: linking this computer as
// a device, the connection status, reading waiting messages into the
// recent-activity snapshot, the send switch, the send review and a send,
// access, cancelling and exit.
#include "desktop/sources/signal/signal_app.h"

#include <gtest/gtest.h>

#include "desktop/account/account_state.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/source_access.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/app/arguments.h"
#include "desktop/local_store/tests/store_fixture.h"
#include "desktop/sources/recent_interactions/snapshot_cache.h"
#include "desktop/sources/signal/device_link.h"
#include "desktop/sources/signal/tests/signal_fixture.h"

namespace ostrel::signal {
namespace {

using json::Json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kOwner[] = "owner-1";
constexpr char kAccount[] = "+15559990000";
constexpr char kAnn[] = "+15551230001";
constexpr char kBenUuid[] = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr char kAddress[] = "sgnl://linkdevice?uuid=Zq3wJ1uV8xNf2pQe4rT6yA&pub_key=BRx6p8%2Bq0Z1c3aYcH9m2v5rT0kLwQ8eN4uJ7iG2sD1fX";

Json one_account() { return Json::array({{{"number", kAccount}, {"uuid", kBenUuid}}}).dump(); }

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string message_from(const std::string& number, std::int64_t seconds_ago) {
  const std::int64_t ts = (now_seconds() - seconds_ago) * 1000;
  return Json{{"account", kAccount},
              {"envelope", {{"sourceNumber", number}, {"sourceName", "Ann"}, {"timestamp", ts},
                            {"dataMessage", {{"timestamp", ts}, {"message", "hello"}}}}}}
             .dump() + "\n";
}

std::string sent_to_uuid(const std::string& id) {
  const std::int64_t ts = (now_seconds() - 30) * 1000;
  return Json{{"account", kAccount},
              {"envelope", {{"sourceNumber", kAccount}, {"timestamp", ts},
                            {"syncMessage", {{"sentMessage", {{"destinationUuid", id}, {"timestamp", ts},
                                                              {"message", "hi"}}}}}}}}
             .dump() + "\n";
}

struct SignalApp {
  ostrel::testing::TempFolder folder{"signal-app"};
  ostrel_account::testing::AccountApp t{std::nullopt, folder.path(), local_store::testing::bin_dir()};
  app::AppHandle app = t.app;
  SignalState& state = app.state<SignalState>();
  fs::path program = folder.path() / "bin" / "signal-cli";
  fs::path data;

  SignalApp() {
    t.store("ostrel-user", ostrel_account::testing::session_for(kOwner, "https://id.example/api/v1", {}, 1));
    fs::create_directories(program.parent_path());
    fs::copy_file(local_store::testing::bin_dir() / "ostrel-fake-signal-cli", program);
    state.settings.places = {program};
    auto& timings = state.settings.timings;
    timings.poll = 20ms;
    timings.store_lock = 300ms;
    timings.link = 5s;
    signal_set_access(app, "read_only");
    data = root(app, kOwner).value();
  }
  ~SignalApp() { shutdown(app); }

  void script(const Json& scenario) const { std::ofstream(data / "fake-signal-cli.json") << scenario.dump(); }
  std::vector<Json> runs() const {
    std::vector<Json> records;
    std::ifstream in(data / "fake-signal-cli.log");
    for (std::string line; std::getline(in, line);) records.push_back(Json::parse(line));
    return records;
  }

  struct Answer {
    std::optional<Json> value;
    std::string error;
  };
  Answer invoke(const char* command, Json args = Json::object()) {
    app::CommandTable table;
    register_commands(table);
    const auto* entry = table.find(command);
    EXPECT_TRUE(entry != nullptr && entry->served()) << command;
    if (!args.contains("expectedOwner") && std::string(command) != "signal_cancel_link" &&
        std::string(command) != "signal_set_access" && std::string(command) != "signal_cancel_operations") {
      args["expectedOwner"] = kOwner;
    }
    auto extracted = app::extract_args(command, entry->params, args);
    if (!extracted) return {std::nullopt, extracted.error()};
    app::CommandCall call{app, "main"};
    auto reply = entry->async_body ? t.run(entry->async_body(call, *extracted)) : entry->sync_body(call, *extracted);
    if (!reply) return {std::nullopt, reply.error()};
    return {std::get<Json>(*reply), ""};
  }
  Answer with_access(const char* command, Json args = Json::object()) {
    args["accessMode"] = "read_only";
    return invoke(command, std::move(args));
  }

  // Starts a command on a thread of its own, for tests that act while it runs.
  std::future<Answer> start(const char* command, Json args = Json::object()) {
    return std::async(std::launch::async, [this, command, args] { return with_access(command, args); });
  }

  // A read whose `receive` hangs, once that run has started.
  std::future<Answer> hanging_read() {
    script({{"listAccounts", {{"stdout", one_account()}}}, {"receive", {{"hang", true}}}});
    auto read = start("signal_recent_activity");
    for (int i = 0; i < 500 && runs().size() < 2; ++i) std::this_thread::sleep_for(10ms);
    return read;
  }

  Json link_status(const std::string& id) {
    auto status = with_access("signal_link_status", {{"id", id}});
    EXPECT_TRUE(status.value) << status.error;
    return status.value.value_or(Json());
  }
  // Waits for the attempt to leave "linking", or for its QR image.
  Json settle(const std::string& id, bool until_qr = false) {
    for (int i = 0; i < 500; ++i) {
      Json view = link_status(id);
      if (view["status"] != "linking" || (until_qr && view["qr"].is_string())) return view;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the attempt did not settle";
    return Json();
  }
  bool lock_free() {
    for (int i = 0; i < 200; ++i) {
      if (state.operations->try_lock()) {
        app::AsyncLock::Guard(state.operations.get()).release();
        return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  recent_interactions::SavedResult saved() {
    return t.run(recent_interactions::saved_snapshot(app, kOwner, "signal", ostrel_account::account_generation(app)));
  }
};

// Device link ------------------------------------------------------------------

TEST(SignalLinkCommands, AScannedCodeLinksThisComputer) {
  SignalApp s;
  s.script({{"listAccounts", {{"stdout", "[]"}}},
            {"link", {{"stdout", std::string(kAddress) + "\n"}, {"pause_ms", 600}}}});
  auto started = s.with_access("signal_link_start");
  ASSERT_TRUE(started.value) << started.error;
  const std::string id = (*started.value)["id"];
  EXPECT_EQ(*started.value, Json({{"id", id}, {"status", "linking"}, {"qr", nullptr}, {"error", nullptr}}));

  Json waiting = s.settle(id, true);
  ASSERT_EQ(waiting["status"], "linking");
  EXPECT_EQ(testing::scan(waiting["qr"]), kAddress);
  // The attempt holds the lock: other operations are turned away meanwhile.
  EXPECT_EQ(s.with_access("signal_link_start").error, kBusyWaitText);
  EXPECT_EQ(s.with_access("signal_connection_status").error, kBusyWaitText);
  EXPECT_EQ(s.with_access("signal_recent_activity").error, kBusyReadText);

  EXPECT_EQ(s.settle(id), Json({{"id", id}, {"status", "linked"}, {"qr", nullptr}, {"error", nullptr}}));
  ASSERT_TRUE(s.lock_free());
  auto runs = s.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1]["argv"], Json({"--scrub-log", "--data-dir", s.data.string(), "link", "--name", "Ostrel"}));

  // Another owner, another id or a moved account generation see no session.
  EXPECT_EQ(s.with_access("signal_link_status", {{"id", "other"}}).error, "Signal linking session changed");
  s.t.account().generation.fetch_add(1);
  EXPECT_EQ(s.with_access("signal_link_status", {{"id", id}}).error, "Signal linking session changed");
}

TEST(SignalLinkCommands, AnAlreadyLinkedDirectoryStartsNoLink) {
  SignalApp s;
  s.script({{"listAccounts", {{"stdout", one_account()}}}});
  EXPECT_EQ(s.with_access("signal_link_start").error,
            "A Signal device is already linked here. Check the current connection and read recent activity instead.");
  s.script({{"listAccounts", {{"stdout", "{\"number\":1}"}}}});
  EXPECT_EQ(s.with_access("signal_link_start").error, "Unsupported Signal helper response");
  EXPECT_EQ(s.runs().size(), 2u);
  EXPECT_TRUE(s.lock_free());
  EXPECT_EQ(s.invoke("signal_link_start", {{"accessMode", "off"}}).error, "Enable Read only for Signal first");
}

TEST(SignalLinkCommands, AttemptsThatEndWithoutALink) {
  const std::string head = "sgnl://linkdevice?uuid=x&pub_key=";
  struct Case {
    const char* name;
    Json link;
    const char* error;
  } cases[] = {
      {"another scheme", {{"stdout", "https://linkdevice?uuid=x&pub_key=y\n"}}, "Unsupported Signal link response"},
      {"no pub_key", {{"stdout", "sgnl://linkdevice?uuid=x\n"}}, "Unsupported Signal link response"},
      {"a first line of 4,097 bytes", {{"stdout", head + std::string(4'096 - head.size(), 'k') + "\n"}},
       "Unsupported Signal link response"},
      {"no line feed over 4,096 bytes", {{"stdout", head}, {"fill", 5'000}}, "Unsupported Signal link response"},
      {"refused by the phone", {{"stdout", std::string(kAddress) + "\n"}, {"exit", 1}},
       "Signal was not linked. Generate a fresh code and scan it with Signal on your phone."},
      {"4,097 bytes after the address", {{"stdout", std::string(kAddress) + "\n"}, {"fill", 4'097}},
       "Signal was not linked. Generate a fresh code and scan it with Signal on your phone."},
      {"no scan in time", {{"stdout", std::string(kAddress) + "\n"}, {"hang", true}},
       "Signal linking expired. Generate a fresh code when your phone is ready."},
  };
  for (const auto& c : cases) {
    SignalApp s;
    s.state.settings.timings.link = 400ms;
    s.script({{"listAccounts", {{"stdout", "[]"}}}, {"link", c.link}});
    auto started = s.with_access("signal_link_start");
    ASSERT_TRUE(started.value) << c.name << ": " << started.error;
    Json view = s.settle((*started.value)["id"]);
    EXPECT_EQ(view["status"], "error") << c.name;
    EXPECT_EQ(view["error"], c.error) << c.name;
    EXPECT_EQ(view["qr"], nullptr) << c.name;
    EXPECT_TRUE(s.lock_free()) << c.name;
    EXPECT_TRUE(testing::process_gone(s.runs().back()["pid"].get<long>())) << c.name;
  }

  // A first line of 4,096 bytes with its line feed is read as an address,
  // though no QR code holds that much.
  SignalApp s;
  s.script({{"listAccounts", {{"stdout", "[]"}}}, {"link", {{"stdout", head + std::string(4'095 - head.size(), 'k') + "\n"}}}});
  auto started = s.with_access("signal_link_start");
  ASSERT_TRUE(started.value);
  EXPECT_EQ(s.settle((*started.value)["id"])["error"], "Signal QR unavailable");
}

TEST(SignalLinkCommands, CancellingEndsTheAttemptAndItsProcess) {
  SignalApp s;
  s.script({{"listAccounts", {{"stdout", "[]"}}}, {"link", {{"stdout", std::string(kAddress) + "\n"}, {"hang", true}}}});
  auto started = s.with_access("signal_link_start");
  ASSERT_TRUE(started.value) << started.error;
  const std::string id = (*started.value)["id"];
  ASSERT_TRUE(s.settle(id, true)["qr"].is_string());
  const auto generation = s.state.generation.load();

  EXPECT_EQ(s.invoke("signal_cancel_link", {{"id", "another"}}).value, Json(nullptr));
  EXPECT_EQ(s.state.generation.load(), generation);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(s.invoke("signal_cancel_link", {{"id", id}}).value, Json(nullptr));
  EXPECT_EQ(s.link_status(id), Json({{"id", id}, {"status", "cancelled"}, {"qr", nullptr}, {"error", nullptr}}));
  ASSERT_TRUE(s.lock_free());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 500ms);
  EXPECT_TRUE(testing::process_gone(s.runs().back()["pid"].get<long>()));
  EXPECT_EQ(s.link_status(id)["status"], "cancelled");  // the task's end left it so
  EXPECT_EQ(s.state.generation.load(), generation + 1);
  // A finished attempt is not cancelled again.
  s.invoke("signal_cancel_link", {{"id", id}});
  EXPECT_EQ(s.state.generation.load(), generation + 1);
}

TEST(SignalConnectionStatus, CountsTheListedAccounts) {
  SignalApp s;
  struct Case {
    std::string listing;
    Json status;
  } cases[] = {
      {"[]", {{"helperAvailable", true}, {"linked", false}, {"multipleAccounts", false}}},
      {one_account(), {{"helperAvailable", true}, {"linked", true}, {"multipleAccounts", false}}},
      {R"([{"number":"+15550000001"},{"number":"+15550000002"}])",
       {{"helperAvailable", true}, {"linked", false}, {"multipleAccounts", true}}},
  };
  for (const auto& c : cases) {
    s.script({{"listAccounts", {{"stdout", c.listing}}}});
    auto status = s.with_access("signal_connection_status");
    ASSERT_TRUE(status.value) << status.error;
    EXPECT_EQ(*status.value, c.status);
  }
  s.state.settings.places = {s.folder.path() / "nowhere"};
  const std::size_t runs = s.runs().size();
  EXPECT_EQ(s.with_access("signal_connection_status").value, Json({{"helperAvailable", false}, {"linked", false}}));
  // Nothing to link with: the text says where signal-cli is looked for and how it gets there.
  EXPECT_EQ(s.with_access("signal_link_start").error,
            "Install signal-cli 0.14.9 to link Signal on this computer. Ostrel looks for it only at "
            "/usr/local/bin/signal-cli and /usr/bin/signal-cli; on Debian, unpack the Linux native build from the "
            "signal-cli 0.14.9 release on github.com/AsamK/signal-cli into /usr/local/bin.");
  EXPECT_EQ(s.runs().size(), runs);
}

// Recent messages ------------------------------------------------------------------

TEST(SignalRecentActivity, WaitingMessagesBecomeTheSnapshot) {
  SignalApp s;
  s.script({{"listAccounts", {{"stdout", one_account()}}},
            {"receive", {{"stdout", message_from(kAnn, 60) + sent_to_uuid(kBenUuid) + message_from(kAccount, 10)}}}});
  auto read = s.with_access("signal_recent_activity");
  ASSERT_TRUE(read.value) << read.error;
  const Json& snapshot = *read.value;
  EXPECT_EQ(snapshot["source"], "signal");
  EXPECT_EQ(snapshot["partial"], false);
  std::set<std::string> peers;
  for (const auto& row : snapshot["rows"]) peers.insert(row["peer"].get<std::string>());
  EXPECT_EQ(peers, (std::set<std::string>{kAnn, std::string("signal:") + kBenUuid}));

  auto runs = s.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1]["argv"], Json({"--scrub-log", "--data-dir", s.data.string(), "--output", "json", "receive",
                                   "--timeout", "3", "--max-messages", "500", "--ignore-attachments",
                                   "--ignore-stories", "--ignore-avatars", "--ignore-stickers"}));
  auto saved = s.saved();
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ((**saved)["rows"].size(), 2u);

  // An empty batch still refreshes the snapshot, and a message read twice
  // is kept once.
  s.script({{"listAccounts", {{"stdout", one_account()}}}, {"receive", {{"stdout", ""}}}});
  auto empty = s.with_access("signal_recent_activity");
  ASSERT_TRUE(empty.value) << empty.error;
  EXPECT_EQ((*empty.value)["rows"].size(), 2u);
}

TEST(SignalRecentActivity, AnOverfullBatchIsRecordedAsPossiblyLost) {
  SignalApp s;
  std::string line = message_from(kAnn, 60);
  s.script({{"listAccounts", {{"stdout", one_account()}}}, {"receive", {{"repeat", {{"line", line}, {"count", 501}}}}}});
  EXPECT_EQ(s.with_access("signal_recent_activity").error, "Signal receive batch exceeds the supported limit");
  auto saved = s.saved();
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ((**saved)["status"], "unavailable");
  // The store now reports partial coverage, even for a clean batch.
  s.script({{"listAccounts", {{"stdout", one_account()}}}, {"receive", {{"repeat", {{"line", line}, {"count", 500}}}}}});
  auto full = s.with_access("signal_recent_activity");
  ASSERT_TRUE(full.value) << full.error;
  EXPECT_EQ((*full.value)["partial"], true);
  s.script({{"listAccounts", {{"stdout", one_account()}}}, {"receive", {{"stdout", line}}}});
  auto after = s.with_access("signal_recent_activity");
  ASSERT_TRUE(after.value) << after.error;
  EXPECT_EQ((*after.value)["partial"], true);
}

TEST(SignalRecentActivity, NothingIsReceivedWithoutOneLinkedAccount) {
  for (const char* listing : {"[]", R"([{"number":"+15550000001"},{"number":"+15550000002"}])"}) {
    SignalApp s;
    s.script({{"listAccounts", {{"stdout", listing}}}});
    EXPECT_EQ(s.with_access("signal_recent_activity").error,
              "Link one Signal device in Integrations → Signal before reading activity. No account was selected.");
    EXPECT_EQ(s.runs().size(), 1u);
    auto saved = s.saved();
    ASSERT_TRUE(saved && *saved);
    EXPECT_EQ((**saved)["status"], "unavailable");
  }
}

TEST(SignalRecentActivity, CancellingDuringReceiveLeavesNoProcessAndNoRecord) {
  SignalApp s;
  auto read = s.hanging_read();
  ASSERT_EQ(s.runs().size(), 2u);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(s.invoke("signal_cancel_operations").value, Json(nullptr));
  EXPECT_EQ(read.get().error, kRevokedText);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 500ms);
  EXPECT_TRUE(testing::process_gone(s.runs().back()["pid"].get<long>()));
  auto saved = s.saved();
  ASSERT_TRUE(saved);
  EXPECT_FALSE(*saved);  // a cancelled read records nothing
}

// Sending -------------------------------------------------------------------------------

TEST(SignalSendSwitch, BindsToTheLinkedAccountAndFollowsAccess) {
  SignalApp s;
  s.script({{"listAccounts", {{"stdout", one_account()}}}});
  const Json off = {{"owner", kOwner}, {"enabled", false}, {"access", true}, {"helperAvailable", true}};
  EXPECT_EQ(s.invoke("signal_send_status").value, off);
  EXPECT_EQ(s.invoke("signal_send_set", {{"enabled", false}}).value, off);  // no marker is fine

  Json on = off;
  on["enabled"] = true;
  EXPECT_EQ(s.invoke("signal_send_set", {{"enabled", true}}).value, on);
  EXPECT_EQ(marker_account(s.data), kAccount);

  s.script({{"listAccounts", {{"stdout", "[]"}}}});
  EXPECT_EQ(s.invoke("signal_send_set", {{"enabled", true}}).error, "Link one Signal device in Integrations → Signal first");

  // Access off removes the marker; the switch cannot come back on without access.
  s.invoke("signal_set_access", {{"accessMode", "interact"}});
  EXPECT_EQ(s.app.state<source_access::SourceAccess>().mode("signal"), source_access::Mode::Off);
  EXPECT_FALSE(fs::exists(s.data / kMarkerName));
  EXPECT_EQ(s.invoke("signal_send_set", {{"enabled", true}}).error, "Enable Read only for Signal first");
  Json no_access = off;
  no_access["access"] = false;
  EXPECT_EQ(s.invoke("signal_send_set", {{"enabled", false}}).value, no_access);
  EXPECT_EQ(s.with_access("signal_connection_status").error, "Signal access is Off. Enable Read only and try again.");
}

TEST(SignalSendReview, RoutesOnlyAReceivedDirectConversationWithTheSwitchOn) {
  SignalApp s;
  const std::string ben = std::string("signal:") + kBenUuid;
  s.script({{"listAccounts", {{"stdout", one_account()}}},
            {"receive", {{"stdout", message_from(kAnn, 60) + sent_to_uuid(kBenUuid)}}},
            {"send", {{"stdout", R"({"timestamp":1700000000000,"results":[{"type":"SUCCESS"}]})"}}}});
  ASSERT_TRUE(s.with_access("signal_recent_activity").value);
  auto review = [&](const std::string& peer, bool strict) {
    return s.t.run(send_review(s.app, kOwner, peer, ostrel_account::account_generation(s.app), strict));
  };
  EXPECT_EQ(review(kAnn, true).error(), kSwitchOffText);
  auto loose = review(kAnn, false);
  ASSERT_TRUE(loose) << loose.error();

  ASSERT_TRUE(s.invoke("signal_send_set", {{"enabled", true}}).value);
  auto strict = review(kAnn, true);
  ASSERT_TRUE(strict) << strict.error();
  EXPECT_EQ(strict->route, std::string("signal:") + kAnn);
  EXPECT_EQ(strict->account, kAccount);
  EXPECT_NE(strict->fingerprint, loose->fingerprint);  // the switch is part of it
  EXPECT_EQ(review(ben, true)->route, ben);
  for (const std::string& peer : {std::string("+15550000009"), std::string("signal:0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D")}) {
    EXPECT_EQ(review(peer, false).error(), kRouteText) << peer;
  }

  // The reviewed send goes out with the text on standard input only.
  auto sent = s.t.run(send_text(s.app, kOwner, ostrel_account::account_generation(s.app), strict->account,
                                *parse_route(strict->route), "see you at 8"));
  EXPECT_EQ(sent.state, SendState::Submitted);
  EXPECT_EQ(s.runs().back()["stdin"], "see you at 8");
  EXPECT_EQ(s.runs().back()["argv"].back(), kAnn);
}

TEST(SignalExit, ShutdownRevokesARunningReadWithinItsSecond) {
  SignalApp s;
  auto read = s.hanging_read();
  ASSERT_EQ(s.runs().size(), 2u);
  const auto asked = std::chrono::steady_clock::now();
  shutdown(s.app);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1100ms);
  EXPECT_EQ(read.get().error, kRevokedText);
  EXPECT_TRUE(testing::process_gone(s.runs().back()["pid"].get<long>()));
  EXPECT_EQ(s.with_access("signal_recent_activity").error, "Signal access is Off. Enable Read only and try again.");
}

}  // namespace
}  // namespace ostrel::signal

namespace ostrel::signal {
namespace {

TEST(SignalInTheProgram, TheCommandsAreServed) {
  ostrel::testing::TempFolder data{"signal-harness"};
  auto out = local_store::testing::run_harness(
      data.path(), "http://127.0.0.1:9",
      {
          {{"command", "signal_set_access"}, {"args", {{"accessMode", "read_only"}}}},
          {{"command", "signal_cancel_operations"}},
          {{"command", "signal_cancel_link"}, {"args", {{"id", "x"}}}},
          {{"command", "signal_send_status"}, {"args", {{"expectedOwner", kOwner}}}},
          {{"command", "signal_recent_activity"}, {"args", {{"expectedOwner", kOwner}, {"accessMode", "off"}}}},
      });
  ASSERT_EQ(out.size(), 5u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], Json({{"ok", nullptr}})) << i;
  EXPECT_EQ(out[3], Json({{"error", "Sign in to Ostrel first"}}));
  EXPECT_EQ(out[4], Json({{"error", "Enable Read only for Signal first"}}));
}

}  // namespace
}  // namespace ostrel::signal
