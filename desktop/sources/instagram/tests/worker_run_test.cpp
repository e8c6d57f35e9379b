#include "desktop/sources/instagram/worker_run.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "desktop/sources/instagram/session_store.h"
#include "desktop/sources/instagram/tests/instagram_app.h"

namespace ostrel::instagram {
namespace {

namespace fs = std::filesystem;
using testing::InstagramApp;
using testing::kOwner;
using testing::kSessionService;
using testing::read_file;

constexpr char kSession[] = R"({"authorization_data":{"ds_user_id":"42"}})";

struct WorkerRunTest : ::testing::Test {
  InstagramApp t;
  fs::path root;
  void SetUp() override { root = account_root(t.app, kOwner).value(); }

  // A stand-in worker: a shell script that sees the worker's arguments.
  WorkerCommand shell(const std::string& script, const std::string& action) {
    WorkerCommand c = command("/bin/sh");
    c.args = {"-c", script, "worker", "--root", root.string(), "--action", action};
    return c;
  }
  RunResult run(WorkerCommand c, std::uint64_t timeout = 60, std::optional<std::string> extra = std::nullopt) {
    std::optional<SecretBytes> input;
    if (extra) input.emplace(crypto::as_bytes(*extra));
    return t.run(run_with_input(session_store(t.app), std::move(c), timeout, std::move(input)));
  }
  void store_session() { ASSERT_TRUE(session_store(t.app)->save(kOwner, root, crypto::as_bytes(kSession))); }
  std::optional<std::string> stored() {
    return t.secrets->get(kSessionService, session_store(t.app)->bound(root).value());
  }
};

TEST_F(WorkerRunTest, ARunWithoutAnActionGetsNoInputAndItsOutputByteForByte) {
  WorkerCommand c = command("/bin/sh");
  c.args = {"-c", "printf 'in:'; cat; printf 'sessionless\\n'"};
  auto result = t.run(instagram::run(t.app, c, 60));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, 0);
  EXPECT_EQ(result->output, "in:sessionless\n");
  EXPECT_EQ(t.secrets->reads(), 0);
}

TEST_F(WorkerRunTest, ASessionActionGetsTheSessionOnItsInputAndStoresTheRefreshedOne) {
  store_session();
  const std::string script = "cat > \"$0.in\"; echo \"$@\" > \"$0.args\"; "
                             "printf '{\"result\": {}, \"sessionSettings\": {\"authorization_data\": {\"ds_user_id\": "
                             "\"42\", \"sessionid\": \"new\"}}}\\n'";
  WorkerCommand c = command("/bin/sh");
  const fs::path marker = t.data.path() / "child";
  c.args = {"-c", script, marker.string(), "--root", root.string(), "--action", "profile_people"};
  auto result = run(c);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->output, R"({"result":{}})");
  EXPECT_EQ(read_file(marker.string() + ".in"), std::string(R"({"sessionSettings":)") + kSession + "}\n");
  EXPECT_NE(read_file(marker.string() + ".args").find("--session-stdin"), std::string::npos);
  EXPECT_EQ(stored(), R"({"authorization_data":{"ds_user_id":"42","sessionid":"new"}})");
}

TEST_F(WorkerRunTest, RefusalsStartNoChild) {
  const fs::path marker = t.data.path() / "started";
  const std::string script = "touch " + marker.string();
  struct Case {
    const char* name;
    bool bind;
    bool session;
    std::string action;
    std::optional<std::string> extra;
  };
  const Case cases[] = {
      {"root never bound", false, true, "inbox", std::nullopt},
      {"no session stored", true, false, "inbox", std::nullopt},
      {"reviewed message for a sessionless action", true, true, "status", "{}"},
      {"reviewed message that is not an object", true, true, "send_dm", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstagramApp fresh;
    fs::path fresh_root = fresh.data.path() / "root";
    fs::create_directories(fresh_root);
    auto store = session_store(fresh.app);
    if (c.bind) store->bind(kOwner, fresh_root);
    if (c.session) {
      ASSERT_TRUE(store->save(kOwner, fresh_root, crypto::as_bytes(kSession)));
    }
    if (!c.bind) store = std::make_shared<session::Store>(kSessionService, *fresh.secrets);
    WorkerCommand w = command("/bin/sh");
    w.args = {"-c", script, "worker", "--root", fresh_root.string(), "--action", c.action};
    std::optional<SecretBytes> input;
    if (c.extra) input.emplace(crypto::as_bytes(*c.extra));
    auto result = fresh.run(run_with_input(store, w, 60, std::move(input)));
    EXPECT_EQ(testing::error_of(result), session::kSignedOutText);
    EXPECT_FALSE(fs::exists(marker));
  }
}

TEST_F(WorkerRunTest, TheExitStatusAndErrorLineComeBackAsTheyAre) {
  auto result = run(shell("printf '{\"error\": \"ValueError\"}\\n'; exit 1", "status"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 1);
  EXPECT_EQ(result->output, "{\"error\": \"ValueError\"}\n");
}

TEST_F(WorkerRunTest, AWorkerPastItsTimeIsEnded) {
  const fs::path pid_file = t.data.path() / "pid";
  auto result = run(shell("echo $$ > " + pid_file.string() + "; exec sleep 30", "status"), 1);
  EXPECT_EQ(testing::error_of(result), kTimedOutText);
  const pid_t pid = std::stoi(read_file(pid_file));
  EXPECT_NE(::kill(pid, 0), 0) << "the child is gone";
}

TEST_F(WorkerRunTest, OutputIsCutAtTheLimitWithoutWaitingForTheEnd) {
  // 16 MiB is accepted; one byte more ends the child at once, long before
  // its sleep (or the time-out) would.
  const std::string exact = "head -c " + std::to_string(kMaxOutputBytes) + " /dev/zero";
  auto accepted = run(shell(exact, "status"));
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(accepted->output.size(), kMaxOutputBytes);
  const auto started = std::chrono::steady_clock::now();
  auto refused = run(shell("head -c " + std::to_string(kMaxOutputBytes + 1) + " /dev/zero; exec sleep 60", "status"));
  EXPECT_EQ(testing::error_of(refused), kTooLargeText);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(50));
}

TEST_F(WorkerRunTest, ABadProgramCannotStart) {
  WorkerCommand c = command("/nonexistent/python");
  EXPECT_EQ(testing::error_of(t.run(instagram::run(t.app, c, 10))), kStartFailedText);
}

}  // namespace
}  // namespace ostrel::instagram
