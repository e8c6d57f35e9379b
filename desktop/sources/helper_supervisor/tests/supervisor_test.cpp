// One helper run against the scripted helper program: what is refused
// before a start, how the line protocol is held, the account binding, the
// acknowledgements, the stop and the kill after the grace, and that no
// process is ever left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "desktop/sources/helper_supervisor/tests/scripted_run.h"

namespace {

using namespace ostrel::helper_supervisor;
using namespace ostrel::helper_supervisor::testing;
using Kind = RunEnd::Kind;
using ostrel::json::Json;

struct Outcome {
  RunEnd end;
  std::vector<StatusEvent> events;
};

Outcome run_once(const HelperFolder& folder, const RunSpec& run_spec, Gate gate = [](const std::string&) { return true; },
                 const Latest<bool>& stop = Latest<bool>(false), std::size_t room = 16) {
  LineProtocol protocol;
  Outcome outcome;
  auto [sender, receiver] = channel::bounded<Delivery>(room);
  outcome.end = run(run_spec, gate, protocol, [&](const StatusEvent& e) { outcome.events.push_back(e); }, stop,
                    std::move(sender));
  EXPECT_FALSE(folder.helper_alive());
  return outcome;
}

RunEnd refused(std::string label) { return RunEnd{Kind::Refused, std::move(label)}; }

TEST(HelperRun, RefusesBeforeStarting) {
  HelperFolder folder;
  folder.scenario({hello()});
  auto base = folder.run_spec();
  EXPECT_EQ(run_once(folder, base, [](const std::string&) { return true; }, Latest<bool>(true)).end,
            (RunEnd{Kind::Stopped, "requested"}));
  EXPECT_EQ(run_once(folder, base, [](const std::string& owner) { return owner != "owner-1"; }).end, refused("off"));

  auto missing = base;
  missing.executable = folder.data / kHelpersFolder / "absent";
  EXPECT_EQ(run_once(folder, missing).end, refused("helper_missing"));

  auto linked = base;
  linked.executable = folder.data / kHelpersFolder / "link";
  fs::create_symlink(folder.executable, linked.executable);
  EXPECT_EQ(run_once(folder, linked).end, refused("helper_missing"));

  ::chmod(folder.executable.c_str(), 0720);
  EXPECT_EQ(run_once(folder, base).end, refused("helper_missing"));
  ::chmod(folder.executable.c_str(), 0700);

  auto linked_dir = base;
  linked_dir.account_dir = folder.data / "linked-account";
  fs::create_directory_symlink(folder.account, linked_dir.account_dir);
  EXPECT_EQ(run_once(folder, linked_dir).end, refused("account_dir"));
  EXPECT_TRUE(folder.log().empty()) << "nothing was started";
}

TEST(HelperRun, StartsWithTheAccountFolderAnEmptyEnvironmentAndThePrivateFolder) {
  HelperFolder folder;
  ::chmod(folder.account.c_str(), 0755);
  folder.scenario({hello(), Json{{"wait_input", "open"}}, status("acct-1"), Json{{"exit", 3}}});
  auto outcome = run_once(folder, folder.run_spec());
  EXPECT_EQ(outcome.end, (RunEnd{Kind::Exited, "", true, 3, true}));
  auto log = folder.log();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(Json::parse(log[1]), Json({folder.executable.string(), "--account-dir", folder.account.string()}));
  EXPECT_EQ(Json::parse(log[2]), Json::array());
  EXPECT_EQ(log[3], R"(in {"send":false,"type":"open"})");
  EXPECT_EQ(fs::status(folder.account).permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_EQ(outcome.events.size(), 1u);
  EXPECT_EQ(outcome.events[0].account, "acct-1");
}

TEST(HelperRun, ProtocolBreachesKillTheHelper) {
  struct Case {
    std::string name;
    std::vector<Json> steps;
  };
  const Case cases[] = {
      {"late hello", {{{"sleep_ms", 800}}, hello()}},
      {"another first line", {{{"write", R"({"type":"status"})"}}}},
      {"not JSON", {hello(), Json{{"write", "hello there"}}}},
      {"unknown type", {hello(), Json{{"write", R"({"type":"surprise"})"}}}},
      {"message before an account", {hello(), message(1)}},
      {"seq gap", {hello(), status("acct-1"), message(1), message(3)}},
      {"seq from 2", {hello(), status("acct-1"), message(2)}},
      {"send result without the permit", {hello(), Json{{"write", R"({"type":"send_result","id":"x","state":"s"})"}}}},
  };
  HelperFolder folder;
  for (const auto& c : cases) {
    folder.scenario(c.steps);
    EXPECT_EQ(run_once(folder, folder.run_spec()).end.kind, Kind::ProtocolError) << c.name;
  }
}

TEST(HelperRun, LinesUpToTheLimitPassAndALongerOneEndsReading) {
  HelperFolder folder;
  std::string fill = R"({"type":"status","pad":""})";
  std::string at_limit = R"({"type":"status","pad":")" + std::string(kMaxLineBytes - fill.size(), 'p') + R"("})";
  ASSERT_EQ(at_limit.size(), kMaxLineBytes);
  folder.scenario({hello(), Json{{"write", at_limit}}, Json{{"exit", 0}}});
  auto fits = run_once(folder, folder.run_spec());
  EXPECT_EQ(fits.end, (RunEnd{Kind::Exited, "", true, 0, false}));
  EXPECT_EQ(fits.events.size(), 1u);

  folder.scenario({hello(), Json{{"write_long", kMaxLineBytes + 1}}, status("acct-1"), Json{{"exit", 0}}});
  auto too_long = run_once(folder, folder.run_spec());
  EXPECT_EQ(too_long.end.kind, Kind::Exited);
  EXPECT_TRUE(too_long.events.empty()) << "nothing after the long line is read";

  folder.scenario({hello(), Json{{"write_long", kMaxLineBytes + 1}}});
  EXPECT_EQ(run_once(folder, folder.run_spec()).end.kind, Kind::Failed) << "a helper that does not exit is killed";
}

TEST(HelperRun, TheBindingTiesTheFolderToOneAccount) {
  HelperFolder folder;
  folder.scenario({hello(), status("acct-1"), Json{{"exit", 0}}});
  EXPECT_EQ(run_once(folder, folder.run_spec()).end.kind, Kind::Exited);
  auto binding = folder.account / kBindingFile;
  EXPECT_EQ(fs::status(binding).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_binding(folder.account).account_hash, ostrel::crypto::sha256_hex("acct-1"));

  folder.scenario({hello(), status("acct-2")});
  EXPECT_EQ(run_once(folder, folder.run_spec()).end.kind, Kind::AccountMismatch);
  folder.scenario({hello(), status("acct-1"), status("acct-3")});
  EXPECT_EQ(run_once(folder, folder.run_spec()).end.kind, Kind::AccountMismatch) << "one account per run";

  ::chmod(binding.c_str(), 0644);
  folder.scenario({hello(), status("acct-1")});
  EXPECT_EQ(run_once(folder, folder.run_spec()).end.kind, Kind::AccountMismatch) << "a readable binding is not trusted";
}

TEST(HelperRun, AcknowledgesTheLowerOfTheMarkAndTheLastSeqRisingOnly) {
  HelperFolder folder;
  folder.scenario({hello(), status("acct-1"), message(1), message(2), message(3), Json{{"wait_input", R"("seq":3)"}},
                   Json{{"sleep_ms", 100}}, Json{{"exit", 0}}});
  LineProtocol protocol;
  auto [sender, receiver] = channel::bounded<Delivery>(16);
  std::thread consumer([&receiver] {
    std::vector<std::uint64_t> seen;
    for (;;) {
      auto item = receiver.receive_for(std::chrono::seconds(5));
      auto* delivery = std::get_if<Delivery>(&item);
      if (delivery == nullptr) return;
      seen.push_back(delivery->seq);
      EXPECT_EQ(delivery->account, "acct-1");
      EXPECT_EQ(delivery->run.size(), 36u);
      // Stored ahead of what was delivered: the acknowledgement stays at
      // the last seq; a lower mark later changes nothing.
      if (delivery->seq == 2) delivery->ack.raise(std::uint64_t{7});
      if (delivery->seq == 3) {
        delivery->ack.raise(std::uint64_t{1});
        delivery->ack.raise(std::uint64_t{9});
      }
    }
  });
  auto end = run(folder.run_spec(), [](const std::string&) { return true; }, protocol, [](const StatusEvent&) {},
                 Latest<bool>(false), std::move(sender));
  consumer.join();
  EXPECT_EQ(end.kind, Kind::Exited);
  std::vector<std::uint64_t> acks;
  for (const auto& line : folder.log()) {
    if (line.starts_with("in ") && line.find("\"ack\"") != std::string::npos) {
      acks.push_back(Json::parse(line.substr(3))["seq"].get<std::uint64_t>());
    }
  }
  ASSERT_FALSE(acks.empty());
  EXPECT_TRUE(std::is_sorted(acks.begin(), acks.end()) && std::adjacent_find(acks.begin(), acks.end()) == acks.end());
  EXPECT_EQ(acks.back(), 3u);
}

TEST(HelperRun, StopsWithAStopLineAndKillsAfterTheGrace) {
  HelperFolder folder;
  Latest<bool> stop(false);
  folder.scenario({hello(), status("acct-1")});
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    stop.set(true);
  });
  EXPECT_EQ(run_once(folder, folder.run_spec(), [](const std::string&) { return true; }, stop).end,
            (RunEnd{Kind::Stopped, "requested"}));
  later.join();
  EXPECT_EQ(folder.log().back(), R"(in {"type":"stop"})");

  folder.scenario({hello(), Json{{"ignore_stop", true}}});
  std::atomic<bool> open{true};
  std::thread closing([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    open = false;
  });
  auto run_spec = folder.run_spec();
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run_once(folder, run_spec, [&](const std::string&) { return open.load(); }).end,
            (RunEnd{Kind::Stopped, "off"}));
  EXPECT_GE(std::chrono::steady_clock::now() - started, run_spec.limits.stop_grace);
  closing.join();
}

TEST(HelperRun, AGoneConsumerStopsTheRun) {
  HelperFolder folder;
  folder.scenario({hello(), status("acct-1"), message(1)});
  LineProtocol protocol;
  auto [sender, receiver] = channel::bounded<Delivery>(1);
  { auto gone = std::move(receiver); }
  auto end = run(folder.run_spec(), [](const std::string&) { return true; }, protocol, [](const StatusEvent&) {},
                 Latest<bool>(false), std::move(sender));
  EXPECT_EQ(end, (RunEnd{Kind::Stopped, "consumer_gone"}));
  EXPECT_FALSE(folder.helper_alive());
}

TEST(HelperRun, SendsAndInputsGoThroughTheirQueues) {
  HelperFolder folder;
  folder.scenario({hello(), status("acct-1", true), Json{{"wait_input", R"("id":"m1")"}},
                   Json{{"write", R"({"type":"send_result","id":"m1","state":"submitted"})"}},
                   Json{{"wait_input", R"("value":42)"}}, Json{{"exit", 0}}});
  auto [send_tx, send_rx] = channel::bounded<SendRequest>(4);
  auto [input_tx, input_rx] = channel::bounded<Json>(4);
  auto run_spec = folder.run_spec();
  run_spec.start_mode = true;
  run_spec.send_flag = true;
  run_spec.sends = std::make_shared<SharedQueue<SendRequest>>(std::move(send_rx));
  run_spec.inputs = std::make_shared<SharedQueue<Json>>(std::move(input_rx));
  std::string answer, empty_answer;
  std::thread sender([&, tx = send_tx]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    empty_answer = send_through(std::chrono::seconds(2), "m0", "peer", "", &tx);
    answer = send_through(std::chrono::seconds(2), "m1", "peer", "hi", &tx);
    input_tx.try_send(Json(42));
  });
  auto outcome = run_once(folder, run_spec);
  sender.join();
  EXPECT_EQ(outcome.end.kind, Kind::Exited);
  EXPECT_EQ(empty_answer, "not_started");
  EXPECT_EQ(answer, "submitted");
  EXPECT_EQ(send_through(std::chrono::milliseconds(10), "m2", "p", "t", nullptr), "not_started");
  auto log = folder.log();
  EXPECT_NE(std::find(log.begin(), log.end(), R"(in {"send":true,"type":"open"})"), log.end());
}

}  // namespace
