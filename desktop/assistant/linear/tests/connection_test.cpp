#include "desktop/assistant/linear/connection.h"

#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/assistant/linear/connection_status.h"
#include "desktop/assistant/linear/tests/linear_app.h"
#include "desktop/assistant/linear/worker_run.h"

namespace ostrel::linear {
namespace {

using json::Json;
using namespace std::chrono_literals;
using testing::kOwner;
using testing::LinearApp;
using Result = std::expected<Json, std::string>;

// A connection bridge without a server: what the tool server would have
// stored through it is set by the test. Counts the open bridges.
struct Bridges {
  Json credentials = Json::object();
  std::atomic<int> opened{0}, open{0};
  std::string owner;
  std::uint64_t account_generation = 99;
  std::function<void()> on_open;  // runs while the bridge opens

  class Bridge : public ConnectionBridge {
   public:
    explicit Bridge(Bridges& home) : home_(home) { ++home_.open; }
    ~Bridge() override { --home_.open; }
    std::string url() const override { return "http://127.0.0.1:9/linear"; }
    std::string token() const override { return "1b4e28ba-2fa1-41d2-883f-0016d3cca427"; }
    Json pending_credentials() const override { return home_.credentials; }

   private:
    Bridges& home_;
  };

  void install(LinearApp& t) {
    std::lock_guard held(t.linear().bridges.lock);
    t.linear().bridges.value = [this](const app::AppHandle&, const std::string& who, std::uint64_t generation)
        -> std::expected<std::unique_ptr<ConnectionBridge>, std::string> {
      if (on_open) on_open();
      ++opened;
      owner = who;
      account_generation = generation;
      return std::make_unique<Bridge>(*this);
    };
  }
};

std::string error_of(const Result& r) { return r ? "" : r.error(); }

Result connect(LinearApp& t, std::optional<std::string> source = std::nullopt, const std::string& owner = kOwner) {
  return t.run(connect_linear(t.app, owner, std::move(source)));
}

// A script that reports a connection of the source it was asked for.
constexpr char kReportsTheAskedSource[] =
    "const source = process.argv[3] === 'auto' ? 'codex' : process.argv[3];\n"
    "print({ source, toolCount: 12, access: 'read_write', binding: { workspace: 'w' } })";

TEST(LinearConnect, SavesACodexConnectionAndAnswersItsStatus) {
  LinearApp t;
  Bridges bridges;
  bridges.install(t);
  bridges.credentials = {{"ignored", true}};
  t.write_script(kReportsTheAskedSource);
  EXPECT_EQ(connect(t).value(), (Json{{"connected", true}, {"source", "codex"}, {"label", "Linear through Codex"},
                                      {"access", "read_write"}, {"generation", 1}}));
  EXPECT_EQ(read_record(*t.stored()),
            (Record{"read_write", "codex", "Linear through Codex", Json::object(), {{"workspace", "w"}}}));
  EXPECT_EQ(bridges.owner, kOwner);
  EXPECT_EQ(bridges.account_generation, 0u);
  EXPECT_EQ(bridges.open, 0);
  EXPECT_EQ(t.events_named(kConnectionChangedEvent), 1u);
}

TEST(LinearConnect, ADirectConnectionKeepsWhatTheToolServerStored) {
  LinearApp t;
  Bridges bridges;
  bridges.install(t);
  t.write_script(kReportsTheAskedSource);
  ASSERT_TRUE(connect(t, "direct"));
  EXPECT_EQ(read_record(*t.stored())->credentials, Json::object());
  bridges.credentials = {{"access_token", "a"}, {"refresh_token", "r"}};
  EXPECT_EQ(connect(t, "direct").value()["generation"], 2);
  EXPECT_EQ(read_record(*t.stored()),
            (Record{"read_write", "direct", "Linear connected directly", bridges.credentials, {{"workspace", "w"}}}));
}

TEST(LinearConnect, RefusalsBeforeTheSlotLeaveTheGenerationAlone) {
  LinearApp t;
  Bridges bridges;
  bridges.install(t);
  t.write_script(kReportsTheAskedSource);
  EXPECT_EQ(error_of(connect(t, "linear")), kUnknownSourceText);
  EXPECT_EQ(error_of(connect(t, "Codex")), kUnknownSourceText);
  EXPECT_EQ(error_of(connect(t, "codex", "owner-2")), "Ostrel account changed");
  EXPECT_EQ(t.generation(), 0u);
  EXPECT_EQ(bridges.opened, 0);
}

TEST(LinearConnect, AReportThatIsNotAWritableConnectionSavesNothing) {
  struct Case {
    const char* report;
    const char* error;
  };
  const Case cases[] = {
      {"print({ source: 'auto', toolCount: 3, access: 'read_write' })", kInvalidConnectionText},
      {"print({ source: 'codex', toolCount: 0, access: 'read_write' })", kWriteAccessText},
      {"print({ source: 'codex', toolCount: 2.5, access: 'read_write' })", kWriteAccessText},
      {"print({ source: 'direct', toolCount: 4, access: 'read' })", kWriteAccessText},
      {"process.exit(0)", kNotConfirmedText},
      {"process.exit(1)", kCouldNotConnectText},
  };
  for (const auto& c : cases) {
    LinearApp t;
    Bridges bridges;
    bridges.install(t);
    t.write_script(c.report);
    EXPECT_EQ(error_of(connect(t)), c.error) << c.report;
    EXPECT_FALSE(t.stored()) << c.report;
    EXPECT_EQ(t.generation(), 1u);
    EXPECT_EQ(bridges.open, 0);
    EXPECT_EQ(t.events_named(kConnectionChangedEvent), 0u);
  }
}

TEST(LinearConnect, WithoutABridgeTheAttemptFailsAndGivesTheSlotBack) {
  LinearApp t;
  t.write_script(kReportsTheAskedSource);
  EXPECT_EQ(error_of(connect(t)), kBridgeUnavailableText);
  EXPECT_EQ(error_of(connect(t)), kBridgeUnavailableText);
  EXPECT_EQ(t.generation(), 2u);
}

TEST(LinearConnect, OneAttemptAtATimeAndACancelEndsItWithoutSaving) {
  LinearApp t;
  Bridges bridges;
  bridges.install(t);
  t.write_script("setTimeout(() => print({ source: 'codex', toolCount: 1, access: 'read_write' }), 20000)");
  auto first = t.start(connect_linear(t.app, kOwner, std::string("codex")));
  while (bridges.opened == 0) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(error_of(connect(t)), kAlreadyConnectingText);
  EXPECT_EQ(t.generation(), 1u);

  auto cancelled = std::chrono::steady_clock::now();
  ASSERT_TRUE(t.run(cancel_linear_connection(t.app, kOwner)));
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 500ms);
  EXPECT_EQ(error_of(first.get()), kCancelledText);
  EXPECT_FALSE(t.stored());
  EXPECT_EQ(bridges.open, 0);
  EXPECT_EQ(t.generation(), 2u);
}

TEST(LinearConnect, ACancelWhileTheBridgeOpensEndsTheAttemptBeforeItsScriptAnswers) {
  LinearApp t;
  Bridges bridges;
  bridges.install(t);
  // The cancel lands before the script starts; the run must still see it.
  bridges.on_open = [&t] { t.linear().generation.fetch_add(1); };
  t.write_script("setTimeout(() => print({ source: 'codex', toolCount: 1, access: 'read_write' }), 20000)");
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(connect(t)), kCancelledText);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_FALSE(t.stored());
}

TEST(LinearConnect, ADisconnectDuringTheAttemptKeepsTheEarlierConnectionFromComingBack) {
  LinearApp t;
  Bridges bridges;
  bridges.install(t);
  ASSERT_TRUE(save(t.app, kOwner, Record{"read_write", "codex", "Linear through Codex", {}, nullptr}));
  t.write_script("setTimeout(() => print({ source: 'direct', toolCount: 1, access: 'read_write' }), 20000)");
  auto attempt = t.start(connect_linear(t.app, kOwner, std::nullopt));
  while (bridges.opened == 0) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(t.run(disconnect_linear(t.app, kOwner)));
  EXPECT_EQ(error_of(attempt.get()), kCancelledText);
  EXPECT_FALSE(t.stored());
}

TEST(LinearDiscover, AnswersTheReportUnreadAndMovesNothing) {
  LinearApp t;
  t.write_script("print({ operation: process.argv[2], source: process.argv[3], anything: [1, 'two'] })");
  auto found = t.run(discover_linear(t.app, kOwner));
  EXPECT_EQ(found.value(), (Json{{"operation", "discover"}, {"source", "auto"}, {"anything", {1, "two"}}}));
  EXPECT_EQ(t.generation(), 0u);
  EXPECT_EQ(error_of(t.run(discover_linear(t.app, "owner-2"))), "Ostrel account changed");
}

TEST(LinearDiscover, AConnectionAttemptStopsADiscoveryInProgress) {
  LinearApp t;
  t.write_script("setTimeout(() => print({}), 20000)");
  auto discovery = t.start(discover_linear(t.app, kOwner));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(error_of(connect(t)), kBridgeUnavailableText);
  EXPECT_EQ(error_of(discovery.get()), kCancelledText);
}

}  // namespace
}  // namespace ostrel::linear
