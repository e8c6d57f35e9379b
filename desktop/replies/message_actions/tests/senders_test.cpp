// The helper and Signal senders under their liveness watcher: a scripted
// helper lane, the scripted signal-cli, and the outcome tables.
#include <thread>

#include <gtest/gtest.h>

#include "desktop/replies/message_actions/senders.h"
#include "desktop/replies/message_actions/tests/road_fixture.h"
#include "desktop/sources/signal/signal_app.h"
#include "desktop/sources/signal/signal_state.h"
#include "desktop/sources/signal/tests/signal_fixture.h"
#include "testing/bin_dir.h"

namespace ostrel::message_actions {
namespace {

using namespace testing;
using helper_supervisor::SendRequest;
using Clock = std::chrono::steady_clock;

// A helper lane answering each send with `answer` (none: never).
struct ScriptedLane {
  std::optional<channel::Sender<SendRequest>> sender;
  std::vector<std::string> ids;
  std::thread thread;
  std::atomic<bool> done{false};

  explicit ScriptedLane(std::optional<std::string> answer) {
    auto [s, r] = channel::bounded<SendRequest>(4);
    sender.emplace(std::move(s));
    thread = std::thread([this, answer, receiver = std::move(r)]() mutable {
      std::vector<SendRequest> held;
      while (!done) {
        auto got = receiver.receive_for(std::chrono::milliseconds(20));
        if (auto* request = std::get_if<SendRequest>(&got)) {
          ids.push_back(request->id);
          if (answer) request->answer->send(*answer);
          else held.push_back(std::move(*request));
        }
      }
    });
  }
  ~ScriptedLane() {
    done = true;
    thread.join();
  }
};

struct HelperApp : RoadApp {
  std::shared_ptr<ScriptedLane> lane;
  explicit HelperApp(std::optional<std::string> answer) : lane(std::make_shared<ScriptedLane>(answer)) {
    // The Telegram helper's own send, through the same scripted lane.
    roads.telegram_send = [l = lane, this](app::AppHandle, std::string, std::string id, std::string user,
                                           std::string text) {
      return through_lane(*l->sender, roads.limits.helper_reply, std::move(id), std::move(user), std::move(text));
    };
    roads.whatsapp_account = [](const app::AppHandle&, const std::string&) { return std::optional<std::string>("wa"); };
    roads.helper_lane = [l = lane](const app::AppHandle&, const std::string&, const std::string&) { return l->sender; };
    apply();
  }
  SendInput input(std::string id = message_id(1)) {
    auto access = t.app.state<MessageState>().generation.load();
    return SendInput{t.app, kOwner, 0, access, std::move(id), "See you"};
  }
};

TEST(HelperSenders, StatusesOfTheHelper) {
  {
    HelperApp a("submitted");
    auto sent = a.t.run(dispatch_telegram(a.input(), "424242"));
    EXPECT_FALSE(sent.stopped);
    EXPECT_EQ(sent.status, "submitted");
    EXPECT_EQ(a.lane->ids, std::vector<std::string>{message_id(1)});
    EXPECT_EQ(a.t.run(dispatch_whatsapp(a.input(), "447700900123")).status, "submitted");
  }
  {
    HelperApp a("not_started:too_long");
    EXPECT_EQ(a.t.run(dispatch_whatsapp(a.input(), "447700900123")).status, "not_started:too_long");
  }
  HelperApp a("submitted");
  std::string upper = message_id(2);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(a.t.run(dispatch_whatsapp(a.input(upper), "447700900123")).status, "submitted");
  struct Refused {
    std::string what, id, to;
  } refused[] = {
      {"hyphen moved", "0000000-1aaaa-4bbb-8ccc-dddddddd0001", "447700900123"},
      {"35 characters", message_id(1).substr(1), "447700900123"},
      {"16 digits", message_id(1), "1234567890123456"},
      {"leading zero", message_id(1), "0447700900123"},
  };
  const auto before = a.lane->ids.size();
  for (const auto& r : refused) {
    EXPECT_EQ(a.t.run(dispatch_whatsapp(a.input(r.id), r.to)).status, "not_started") << r.what;
  }
  EXPECT_EQ(a.lane->ids.size(), before) << "refused sends never reach the helper";
}

TEST(HelperSenders, ASilentHelperIsUnknownAndAnAccessChangeStopsAtOnce) {
  HelperApp a(std::nullopt);
  EXPECT_EQ(a.t.run(dispatch_telegram(a.input(), "424242")).status, "unknown");

  a.roads.limits.helper_reply = std::chrono::seconds(30);
  a.apply();
  auto input = a.input();
  std::thread change([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    messaging_set_access(a.t.app, "messages", "off");
  });
  const auto start = Clock::now();
  auto sent = a.t.run(dispatch_telegram(input, "424242"));
  change.join();
  EXPECT_TRUE(sent.stopped);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

TEST(HelperSenders, OutcomeTables) {
  EXPECT_EQ(direct_outcome("submitted").state, "submitted");
  EXPECT_EQ(direct_outcome("not_started"), (Outcome{"not_started", std::nullopt}));
  EXPECT_EQ(direct_outcome("not_started:identity_changed").receipt,
            "Security code changed \xE2\x80\x94 review it in WhatsApp on your phone. Nothing was sent.");
  EXPECT_EQ(direct_outcome("not_started:other"), (Outcome{"unknown", std::nullopt}));
  EXPECT_EQ(telegram_outcome("submitted").receipt,
            "Telegram accepted the message from Ostrel; delivery to the recipient is unverified");
  EXPECT_EQ(telegram_outcome("not_started:too_long"), (Outcome{"unknown", std::nullopt}));
}

// Signal through the scripted signal-cli in the owner's data directory.
struct SignalApp : RoadApp {
  static constexpr char kAccount[] = "+15550001111";
  static constexpr char kRecipient[] = "+15550002222";
  std::filesystem::path dir;
  SignalApp() {
    auto& state = t.app.state<signal::SignalState>();
    auto program = data.path() / "bin" / "signal-cli";
    fs::create_directories(program.parent_path());
    fs::copy_file(::ostrel::testing::bin_dir() / "ostrel-fake-signal-cli", program);
    state.settings.places = {program};
    state.settings.timings.poll = std::chrono::milliseconds(20);
    state.access = true;
    dir = signal::root(t.app, kOwner).value();
    signal::write_marker(dir, kAccount).value();
  }
  void script(const Json& send) {
    std::ofstream(dir / "fake-signal-cli.json")
        << Json{{"listAccounts", {{"stdout", Json::array({{{"number", kAccount}}}).dump()}}}, {"send", send}}.dump();
  }
  SendInput input() {
    return SendInput{t.app, kOwner, 0, t.app.state<MessageState>().generation.load(), message_id(1), "See you"};
  }
  std::vector<Json> runs() {
    std::vector<Json> out;
    std::ifstream in(dir / "fake-signal-cli.log");
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }
};

TEST(SignalSender, OutcomesAndAStopThatLeavesNoProcess) {
  SignalApp a;
  a.script({{"stdout", R"({"timestamp":1700000000000,"results":[{"type":"SUCCESS"}]})"}});
  auto sent = a.t.run(dispatch_signal(a.input(), SignalApp::kAccount, SignalApp::kRecipient));
  EXPECT_EQ(sent.status, "submitted");
  EXPECT_EQ(sent.receipt, signal::kSubmittedText);

  a.script({{"stderr", "Invalid number"}, {"exit", 1}});
  EXPECT_EQ(a.t.run(dispatch_signal(a.input(), SignalApp::kAccount, SignalApp::kRecipient)).status, "not_started");

  a.script({{"hang", true}});
  auto input = a.input();
  std::thread change([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    messaging_set_access(a.t.app, "messages", "off");
  });
  const auto start = Clock::now();
  auto stopped = a.t.run(dispatch_signal(input, SignalApp::kAccount, SignalApp::kRecipient));
  change.join();
  EXPECT_TRUE(stopped.stopped);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  auto runs = a.runs();
  ASSERT_FALSE(runs.empty());
  EXPECT_TRUE(signal::testing::process_gone(runs.back()["pid"].get<long>()));
}

}  // namespace
}  // namespace ostrel::message_actions
