// The encrypted store as the desktop meets it: through the real worker.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

#include "core/process.h"
#include "worker_process.h"

namespace ostrel::worker::testing {
namespace {

namespace fs = std::filesystem;
using json::Json;
using namespace std::chrono_literals;

constexpr char kStderrLine[] = "Ostrel replica worker closed without exposing account details.\n";
constexpr char kReady[] = R"({"owner":"owner-1","protocol":1,"ready":true})";

std::string one_record_mirror() {
  return request("1", {{"command", "begin"}, {"snapshot", "s1"}, {"collections", {"people"}}}) +
         request("2", {{"command", "apply"},
                       {"page",
                        {{"schema", 1},
                         {"owner", kOwner},
                         {"snapshot", "s1"},
                         {"collection", "people"},
                         {"records", {{{"id", "p1"}, {"version", "v1"}, {"value", {{"name", "Ada"}}}}}}}}}) +
         request("3", {{"command", "activate"}, {"snapshot", "s1"}});
}

std::string read_p1(std::string_view id) {
  return request(id, {{"command", "read"}, {"collection", "people"}, {"record", "p1"}});
}

TEST(WorkerStoreFile, ANewStoreIsCreatedPrivateAndReopenedWithItsData) {
  TempStore store;
  auto first = run_worker({store.db()}, handshake() + one_record_mirror());
  ASSERT_EQ(first.exit_status, 0) << first.output;
  ASSERT_EQ(first.lines().size(), 4u);
  EXPECT_EQ(first.lines()[0], kReady);
  struct stat st {};
  ASSERT_EQ(::lstat(store.db().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto again = run_worker({store.db()}, handshake() + read_p1("r"));
  ASSERT_EQ(again.exit_status, 0);
  EXPECT_EQ(again.lines(),
            (std::vector<std::string>{
                kReady,
                R"({"id":"r","owner":"owner-1","result":{"record":{"id":"p1","value":{"name":"Ada"},"version":"v1"}}})"}));
}

TEST(WorkerStoreFile, TheFileIsNotReadableAsPlainSqlite) {
  TempStore store;
  ASSERT_EQ(run_worker({store.db()}, handshake() + one_record_mirror()).exit_status, 0);

  std::ifstream file(store.db(), std::ios::binary);
  std::string head(16, '\0');
  file.read(head.data(), 16);
  ASSERT_EQ(file.gcount(), 16);
  EXPECT_NE(head, std::string("SQLite format 3\0", 16));

  auto sqlite = process::Child::spawn({.argv = {"/usr/bin/sqlite3", store.db(), "SELECT count(*) FROM sqlite_master;"}});
  ASSERT_TRUE(sqlite) << "Debian's sqlite3 command is needed";
  sqlite->close_stdin();
  auto deadline = process::Clock::now() + 30s;
  while (sqlite->read_line(1 << 20, deadline).status == process::LineStatus::Line) {
  }
  auto status = sqlite->wait(deadline);
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
}

TEST(WorkerStoreFile, ARefusedStoreEndsTheWorkerWithTheFixedLineOnly) {
  struct Case {
    const char* name;
    std::function<void(const TempStore&)> prepare;  // after a store of owner-1 with key 7 exists
    std::string handshake_line;
  };
  const Case cases[] = {
      {"wrong key", [](const TempStore&) {}, handshake(kOwner, 8)},
      {"another owner", [](const TempStore&) {}, handshake("owner-2", 7)},
      {"folder open to the group",
       [](const TempStore& s) { fs::permissions(s.dir(), fs::perms(0750)); }, handshake()},
      {"file readable by the group", [](const TempStore& s) { fs::permissions(s.db(), fs::perms(0640)); },
       handshake()},
      {"file replaced by a link to the store",
       [](const TempStore& s) {
         fs::rename(s.db(), s.dir() / "real.db");
         fs::create_symlink(s.dir() / "real.db", s.db());
       },
       handshake()},
  };
  for (const auto& c : cases) {
    TempStore store;
    ASSERT_EQ(run_worker({store.db()}, handshake()).exit_status, 0) << c.name;
    c.prepare(store);
    auto run = run_worker({store.db()}, c.handshake_line + read_p1("r"));
    EXPECT_EQ(run.exit_status, 1) << c.name;
    EXPECT_EQ(run.output, "") << c.name;
    EXPECT_EQ(run.error, kStderrLine) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::worker::testing
