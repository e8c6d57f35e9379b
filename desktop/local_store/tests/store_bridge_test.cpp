#include "desktop/local_store/store_bridge.h"

#include <fcntl.h>
#include <sys/file.h>

#include <future>
#include <regex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "core/crypto.h"
#include "desktop/local_store/local_store_state.h"
#include "desktop/local_store/private_store.h"
#include "desktop/local_store/tests/store_fixture.h"

namespace ostrel::local_store {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using json::Json;
using testing::alive;
using testing::FakeWorkerApp;
using testing::mode_of;
using testing::read_action;
using testing::RealWorkerApp;

constexpr char kKeyService[] = "app.ostrel.test.local-replica-key";

SecretBytes test_key() {
  SecretBytes key(32);
  for (std::size_t i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i * 7);
  return key;
}

// Returns once the bridge lock is free: every worker a closed session left
// has ended by then.
void wait_for_bridge(FakeWorkerApp& fake) { (void)fake.t.run(fake.t.app.state<LocalStoreState>().lock.lock()); }

std::string outcome(const StoreResult& r) { return r ? json::dump(*r) : r.error(); }
std::string outcome(const NamedStoreResult& r) { return r ? json::dump(*r) : r.error().text; }

TEST(Exchange, ChecksTheWorkersTwoLines) {
  const std::string ok = R"({"action":{"command":"x"},"argument":"/db/life.db"})";
  struct Case {
    const char* mode;
    std::string outcome;
  };
  const Case cases[] = {
      {"echo", ok},
      {"blank-lines", ok},
      {"result-null", "null"},
      {"wrong-id", kOperationFailedText},
      {"wrong-owner", kOperationFailedText},
      {"ready-other-owner", kOperationFailedText},
      {"not-ready", kOperationFailedText},
      {"error-reply", kOperationFailedText},
      {"error-null", kOperationFailedText},
      {"invalid-request", kOperationFailedText},
      {"no-result", kInvalidResponseText},
      {"three-lines", kInvalidResponseText},
      {"one-line", kInvalidResponseText},
      {"not-json", kInvalidResponseText},
      {"exit-after-ready", kLockedText},
      {"killed", kLockedText},
      {"flood", kTooLargeText},
  };
  FakeWorkerApp fake;
  for (const auto& c : cases) {
    fake.set_mode(c.mode);
    auto result = exchange(fake.worker(), "/db/life.db", "owner-1", test_key(), Json{{"command", "x"}});
    EXPECT_EQ(outcome(result), c.outcome) << c.mode;
  }
  for (pid_t pid : fake.started()) EXPECT_FALSE(alive(pid)) << "every worker is gone";
}

TEST(Exchange, CarriesTheWorkersErrorNameBesideTheOneText) {
  FakeWorkerApp fake;
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"error-reply", "Storage"}, {"error-null", std::nullopt}, {"not-ready", std::nullopt}};
  for (const auto& [mode, name] : cases) {
    fake.set_mode(mode);
    auto result = exchange(fake.worker(), "/db/life.db", "owner-1", test_key(), Json{{"command", "x"}});
    ASSERT_FALSE(result) << mode;
    EXPECT_EQ(result.error().text, kOperationFailedText) << mode;
    EXPECT_EQ(result.error().worker_error, name) << mode;
  }
}

TEST(Exchange, AcceptsAReplyOfExactlyTheOutputLimit) {
  FakeWorkerApp fake("exact-limit");
  auto result = exchange(fake.worker(), "/db/life.db", "owner-1", test_key(), Json{{"command", "x"}});
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_GT(result->get_ref<const std::string&>().size(), 8'000'000u);
}

TEST(Exchange, HandsOverTheKeyAndTheRequestOnStandardInput) {
  FakeWorkerApp fake("echo");
  ASSERT_TRUE(exchange(fake.worker(), "/db/life.db", "owner-1", test_key(), Json{{"command", "read"}, {"z", 1}}));
  std::string key_list;
  for (int i = 0; i < 32; ++i) key_list += (i ? "," : "") + std::to_string(i * 7);
  std::string input = fake.input();
  std::regex expected(R"(\{"protocol":1,"owner":"owner-1","key":\[)" + key_list +
                      R"(\]\}\n\{"action":\{"command":"read","z":1\},"id":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}","owner":"owner-1"\}\n)");
  EXPECT_TRUE(std::regex_match(input, expected)) << input;
}

TEST(Exchange, AWorkerThatNeverAnswersIsKilledAtTheLimit) {
  FakeWorkerApp fake("hang");
  auto started = std::chrono::steady_clock::now();
  auto result = exchange(fake.worker(), "/db/life.db", "owner-1", test_key(), Json{{"command", "x"}}, 300ms);
  EXPECT_EQ(outcome(result), kTimedOutText);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  ASSERT_EQ(fake.started().size(), 1u);
  EXPECT_FALSE(alive(fake.started()[0]));
}

TEST(Exchange, EachRequestIdIsAFreshVersionFourUuid) {
  auto a = request_id(), b = request_id();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(std::regex_match(*a, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
}

// Two requests over one worker process: each is checked as a single request
// is, and a failure other than a worker refusal ends the process.
TEST(WorkerLine, ChecksEachRequestAsASingleExchange) {
  struct Case {
    const char* mode;
    std::string first, second;
    bool still_running;
  };
  const std::string ok = R"({"action":{"command":"x"},"argument":"/db/life.db"})";
  const Case cases[] = {
      {"lines", ok, ok, true},
      {"lines-not-ready", kOperationFailedText, ok, true},
      {"lines-ready-other-owner", kOperationFailedText, ok, true},
      {"lines-wrong-id", ok, kOperationFailedText, false},
      {"lines-wrong-owner", ok, kOperationFailedText, false},
      {"lines-error-reply", ok, kOperationFailedText, true},
      {"lines-killed", ok, kLockedText, false},
      {"lines-hang", ok, kTimedOutText, false},
  };
  FakeWorkerApp fake;
  for (const auto& c : cases) {
    fs::remove(fake.worker_dir / "fake-worker-log");
    fake.set_mode(c.mode);
    WorkerLine line(fake.worker(), "/db/life.db", "owner-1");
    SecretBytes key = test_key();
    EXPECT_EQ(outcome(line.exchange(&key, Json{{"command", "x"}}, 10s)), c.first) << c.mode;
    // After a refused handshake the next request starts a fresh worker,
    // whose handshake is fine this time.
    if (!line.running()) fake.set_mode("lines");
    const bool hangs = std::string_view(c.mode) == "lines-hang";
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(line.exchange(&key, Json{{"command", "x"}}, hangs ? 500ms : 10s)), c.second) << c.mode;
    if (hangs) EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(line.running(), c.still_running) << c.mode;
    auto pids = fake.started();
    if (!c.still_running) {
      ASSERT_FALSE(pids.empty());
      EXPECT_FALSE(alive(pids.back())) << c.mode << ": the failed worker is gone";
    }
    line.close();
    for (pid_t pid : fake.started()) EXPECT_FALSE(alive(pid)) << c.mode;
  }
}

TEST(WorkerLine, SendsTheHandshakeOnceAndThenOneLinePerRequest) {
  FakeWorkerApp fake("lines");
  WorkerLine line(fake.worker(), "/db/life.db", "owner-1");
  SecretBytes key = test_key();
  for (int i = 0; i < 3; ++i) {
    auto result = line.exchange(i == 0 ? &key : nullptr, Json{{"command", "read"}, {"n", i}});
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ((*result)["action"]["n"], i);
  }
  line.close();
  EXPECT_EQ(fake.started().size(), 1u);
  std::string input = fake.input();
  std::string key_list;
  for (int i = 0; i < 32; ++i) key_list += (i ? "," : "") + std::to_string(i * 7);
  std::string id = "\"id\":\"[0-9a-f-]{36}\",\"owner\":\"owner-1\"\\}\n";
  std::regex expected(R"(\{"protocol":1,"owner":"owner-1","key":\[)" + key_list + R"(\]\}\n)" +
                      R"(\{"action":\{"command":"read","n":0\},)" + id + R"(\{"action":\{"command":"read","n":1\},)" +
                      id + R"(\{"action":\{"command":"read","n":2\},)" + id);
  EXPECT_TRUE(std::regex_match(input, expected)) << input;
}

TEST(StoreSession, RequestsShareOneWorkerUntilTheAccountChanges) {
  FakeWorkerApp fake("lines");
  {
    Session session(fake.t.app, 0, "owner-1");
    EXPECT_TRUE(fake.t.run(session.request(read_action())));
    EXPECT_TRUE(fake.t.run(session.request(read_action())));
    ASSERT_EQ(fake.started().size(), 1u);
    pid_t worker = fake.started()[0];
    fake.t.account().generation.fetch_add(1);
    EXPECT_EQ(outcome(fake.t.run(session.request(read_action()))), "Ostrel account changed");
    EXPECT_FALSE(alive(worker)) << "an account change ends the worker";
    EXPECT_EQ(outcome(fake.t.run(session.request(read_action()))), "Ostrel account changed");
    EXPECT_EQ(fake.started().size(), 1u) << "and starts no other";
  }
  fake.t.account().generation = 0;
  {
    Session session(fake.t.app, 0, "owner-1");
    EXPECT_TRUE(fake.t.run(session.request(read_action())));
    pid_t worker = fake.started().back();
    fake.t.run(session.close());
    wait_for_bridge(fake);
    EXPECT_FALSE(alive(worker));
    EXPECT_EQ(fake.log().back(), "end " + std::to_string(worker)) << "closed, not killed";
  }
}

TEST(StoreSession, CloseAnswersBeforeTheWorkerEndsAndTheNextRequestWaitsForTheEnd) {
  FakeWorkerApp fake("lines-slow-end");
  Session session(fake.t.app, 0, "owner-1");
  EXPECT_TRUE(fake.t.run(session.request(read_action())));
  pid_t worker = fake.started().at(0);
  fake.t.run(session.close());
  EXPECT_TRUE(alive(worker)) << "the worker is still writing back";
  fake.set_mode("echo");
  auto next = std::async(std::launch::async, [&] { return fake.request("owner-1", read_action()); });
  EXPECT_EQ(next.wait_for(200ms), std::future_status::timeout) << "the next request waits for the first worker";
  std::ofstream(fake.worker_dir / "fake-worker-release").put('1');
  EXPECT_TRUE(next.get());
  auto log = fake.log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1], "end " + std::to_string(worker)) << "closed, not killed, before the next start";
  EXPECT_TRUE(log[2].starts_with("start "));
}

TEST(RealWorker, ASessionAnswersAsSingleRequestsDo) {
  RealWorkerApp real;
  Session session(real.t.app, 0, "owner-1");
  const Json refused{{"command", "archive_rows"}, {"collection", "people"}, {"offset", 1'000'001}};
  EXPECT_EQ(outcome(real.t.run(session.request(read_action()))), outcome(real.request("owner-1", read_action())));
  EXPECT_EQ(outcome(real.t.run(session.request(refused))), kOperationFailedText);
  EXPECT_EQ(outcome(real.t.run(session.request(read_action()))), R"({"record":null})");
  real.t.run(session.close());
}

TEST(StoreRequest, AStaleGenerationTouchesNothing) {
  FakeWorkerApp fake;
  fake.t.account().generation = 3;
  EXPECT_EQ(outcome(fake.request("owner-1", read_action(), 2)), "Ostrel account changed");
  EXPECT_FALSE(fs::exists(fake.data.path() / "encrypted-life"));
  EXPECT_EQ(fake.t.secrets->writes(), 0);
  EXPECT_TRUE(fake.started().empty());
}

TEST(StoreRequest, TheWorkerMustBeARegularFileAmongTheResources) {
  FakeWorkerApp fake;
  fs::path worker = fake.worker();
  fs::rename(worker, worker.string() + ".real");
  EXPECT_EQ(outcome(fake.request("owner-1", read_action())), kUnpackagedText);
  fs::create_symlink(worker.string() + ".real", worker);
  EXPECT_EQ(outcome(fake.request("owner-1", read_action())), kWorkerUnavailableText);
  fs::remove(worker);
  fs::create_directory(worker);
  EXPECT_EQ(outcome(fake.request("owner-1", read_action())), kWorkerUnavailableText);
  fs::remove(worker);
  fs::copy_file(worker.string() + ".real", worker);
  fs::permissions(worker, fs::perms(0644));
  EXPECT_EQ(outcome(fake.request("owner-1", read_action())), kWorkerStartFailedText);
}

TEST(StoreRequest, AnAccountChangeDuringASuccessfulExchangeDiscardsItsResult) {
  for (const char* mode : {"echo 400", "error-reply 400"}) {
    FakeWorkerApp fake(mode);
    auto running = boost::asio::co_spawn(fake.t.core->runtime.executor(),
                                         local_store::request(fake.t.app, 0, "owner-1", read_action()),
                                         boost::asio::use_future);
    std::this_thread::sleep_for(150ms);
    fake.t.account().generation.fetch_add(1);
    auto result = running.get();
    EXPECT_EQ(outcome(result), std::string(mode).starts_with("echo") ? "Ostrel account changed" : kOperationFailedText)
        << mode;
  }
}

TEST(StoreRequest, RequestsRunOneAtATimeEachWithItsOwnWorker) {
  FakeWorkerApp fake("echo 200");
  auto& executor = fake.t.core->runtime;
  auto first = boost::asio::co_spawn(executor.executor(), local_store::request(fake.t.app, 0, "owner-1", read_action()),
                                     boost::asio::use_future);
  auto second = boost::asio::co_spawn(executor.executor(), local_store::request(fake.t.app, 0, "owner-1", read_action()),
                                      boost::asio::use_future);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  auto log = fake.log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_TRUE(log[0].starts_with("start ") && log[1].starts_with("end "));
  EXPECT_EQ(log[0].substr(6), log[1].substr(4));
  EXPECT_TRUE(log[2].starts_with("start ") && log[3].starts_with("end "));
  EXPECT_NE(log[0].substr(6), log[2].substr(6));
}

TEST(StoreRequest, AHangingWorkerIsKilledAfterFifteenSecondsAndTheNextRequestWorks) {
  FakeWorkerApp fake("hang");
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome(fake.request("owner-1", read_action())), kTimedOutText);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 15s);
  EXPECT_LT(took, 20s);
  EXPECT_FALSE(alive(fake.started().at(0)));
  fake.set_mode("echo");
  EXPECT_TRUE(fake.request("owner-1", read_action()));
}

TEST(RealWorker, TheFirstRequestOfANewOwnerPreparesEverything) {
  RealWorkerApp real;
  auto result = real.request("owner-1", read_action());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, Json({{"record", nullptr}}));
  std::string hash = crypto::sha256_hex("owner-1");
  fs::path folder = real.data.path() / "encrypted-life" / hash;
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "life.db"), 0600u);
  EXPECT_EQ(mode_of(folder / "life.lock"), 0600u);
  auto key = real.t.secrets->get(kKeyService, hash);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 32u);

  // A worker error name stops at the bridge.
  EXPECT_EQ(outcome(real.request("owner-1", Json{{"command", "archive_rows"}, {"collection", "people"},
                                                 {"offset", 1'000'001}})),
            kOperationFailedText);
  EXPECT_TRUE(real.request("owner-1", read_action()));
  EXPECT_EQ(real.t.secrets->writes(), 1);
}

TEST(RealWorker, AVanishedOrWrongKeyLeavesTheStoreAlone) {
  RealWorkerApp real;
  ASSERT_TRUE(real.request("owner-1", read_action()));
  std::string hash = crypto::sha256_hex("owner-1");
  real.t.secrets->remove(kKeyService, hash);
  EXPECT_EQ(outcome(real.request("owner-1", read_action())), kKeyMissingText);
  EXPECT_FALSE(real.t.secrets->get(kKeyService, hash)) << "no new key beside an existing store";

  real.t.secrets->put(kKeyService, hash, std::string(32, 'w'));
  EXPECT_EQ(outcome(real.request("owner-1", read_action())), kLockedText);
}

TEST(RealWorker, TheOwnerLockKeepsOthersOutUntilSignOut) {
  RealWorkerApp real;
  ASSERT_TRUE(real.request("owner-1", read_action()));
  fs::path lock = real.data.path() / "encrypted-life" / crypto::sha256_hex("owner-1") / "life.lock";
  int other = ::open(lock.c_str(), O_RDWR);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "held between requests";
  real.t.run(lock_after_sign_out(real.t.app));
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(outcome(real.request("owner-1", read_action())), kInUseText);
  ::close(other);
  EXPECT_TRUE(real.request("owner-1", read_action()));
}

TEST(RealWorker, AnOwnerTheWorkerRefusesEndsInTheLockedText) {
  RealWorkerApp real;
  EXPECT_EQ(outcome(real.request("", read_action())), kLockedText);
  EXPECT_TRUE(fs::exists(real.data.path() / "encrypted-life" / crypto::sha256_hex("")));
}

TEST(RealWorker, AnOversizedRequestIsRefusedByTheWorker) {
  RealWorkerApp real;
  ASSERT_TRUE(real.request("owner-1", read_action()));
  Json big = read_action();
  big["record"] = std::string(9'000'000, 'r');
  EXPECT_EQ(outcome(real.request("owner-1", big)), kLockedText);
}

}  // namespace
}  // namespace ostrel::local_store
