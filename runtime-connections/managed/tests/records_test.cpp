// The built-in records, the managed paths and the stamp text.
#include <gtest/gtest.h>

#include "core/json.h"
#include "runtime-connections/managed/checks.h"
#include "runtime-connections/managed/layout.h"
#include "runtime-connections/managed/records.h"

namespace ostrel::runtimes::managed {
namespace {

TEST(ManagedRecords, LookUpByExactName) {
  auto archive = node_archive("x86_64");
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->file, "node-v24.22.1-linux-x64.tar.xz");
  EXPECT_EQ(archive->dir, "node-v24.22.1-linux-x64");
  EXPECT_EQ(archive->sha256, "6c172a9ab6718f7b801fb5a7bd486af2ee5e32758086a04b84fcce2aa77095e6");
  EXPECT_FALSE(node_archive("arm64"));
  EXPECT_FALSE(node_archive("X86_64"));
  EXPECT_FALSE(connection("Claude"));
  EXPECT_FALSE(connection(""));
  EXPECT_EQ(connection("claude")->bin_name, "claude-agent-acp");
  EXPECT_EQ(connection("codex")->package, "@agentclientprotocol/codex-acp");
}

TEST(ManagedRecords, DownloadAddresses) {
  auto archive = *node_archive("x86_64");
  EXPECT_EQ(node_archive_url(archive), "https://nodejs.org/dist/v24.22.1/node-v24.22.1-linux-x64.tar.xz");
  EXPECT_EQ(node_shasums_url(), "https://nodejs.org/dist/v24.22.1/SHASUMS256.txt");
  EXPECT_EQ(node_shasums_url("http://127.0.0.1:9/"), "http://127.0.0.1:9/dist/v24.22.1/SHASUMS256.txt");
}

// The carried npm files: the package.json in its fixed form, and a version
// 3 lock file that pins the adapter and is carried byte for byte.
TEST(ManagedRecords, ConnectionFilesPinTheAdapter) {
  struct Case {
    const char* id;
    const char* name;
    const char* description;
  };
  const Case cases[] = {
      {"claude", "ostrel-claude-connection",
       "Pinned Claude Code connection installed by Ostrel into its own app data folder."},
      {"codex", "ostrel-codex-connection", "Pinned Codex connection installed by Ostrel into its own app data folder."},
  };
  for (const auto& c : cases) {
    auto record = *connection(c.id);
    std::string want = std::string("{\n  \"name\": \"") + c.name + "\",\n  \"private\": true,\n  \"description\": \"" +
                       c.description + "\",\n  \"dependencies\": {\n    \"" + record.package + "\": \"" +
                       record.version + "\"\n  }\n}\n";
    EXPECT_EQ(record.package_json, want) << c.id;
    auto lock = json::Json::parse(record.lockfile);
    EXPECT_EQ(lock["name"].get<std::string>(), c.name);
    EXPECT_EQ(lock["lockfileVersion"].get<int>(), 3);
    EXPECT_EQ(lock["packages"][""]["dependencies"][record.package].get<std::string>(), record.version);
    const auto& adapter = lock["packages"]["node_modules/" + record.package];
    EXPECT_EQ(adapter["version"].get<std::string>(), record.version);
    EXPECT_TRUE(adapter["integrity"].get<std::string>().starts_with("sha512-"));
    EXPECT_TRUE(adapter["resolved"].get<std::string>().starts_with("https://registry.npmjs.org/"));
  }
}

TEST(ManagedLayout, NamesEveryPathUnderTheRoot) {
  Layout l("/data/assistant-runtime");
  auto archive = *node_archive("x86_64");
  auto claude = *connection("claude");
  EXPECT_EQ(l.bin_dir(), "/data/assistant-runtime/bin");
  EXPECT_EQ(l.node_link(), "/data/assistant-runtime/bin/node");
  EXPECT_EQ(l.downloads(), "/data/assistant-runtime/downloads");
  EXPECT_EQ(l.node_dir(archive), "/data/assistant-runtime/node/node-v24.22.1-linux-x64");
  EXPECT_EQ(l.node_binary(archive), "/data/assistant-runtime/node/node-v24.22.1-linux-x64/bin/node");
  EXPECT_EQ(l.npm_cli(archive),
            "/data/assistant-runtime/node/node-v24.22.1-linux-x64/lib/node_modules/npm/bin/npm-cli.js");
  EXPECT_EQ(l.connection_dir("codex"), "/data/assistant-runtime/connections/codex");
  EXPECT_EQ(l.stamp("claude"), "/data/assistant-runtime/connections/claude/.ostrel-installed.json");
  EXPECT_EQ(l.adapter(claude), "/data/assistant-runtime/connections/claude/node_modules/.bin/claude-agent-acp");
}

TEST(StampText, CompactFourMembersInKeyOrder) {
  ManagedConnection c{"codex", "Codex", "codex-acp", "@agentclientprotocol/codex-acp", "2.3.0", "{}", "lock"};
  EXPECT_EQ(stamp_text(c), "{\"lockfileSha256\":\"" + sha256_hex("lock") +
                               "\",\"node\":\"24.22.1\",\"package\":\"@agentclientprotocol/codex-acp\","
                               "\"version\":\"2.3.0\"}");
  auto changed = c;
  changed.lockfile = "lockx";
  EXPECT_NE(stamp_text(changed), stamp_text(c));
  auto real = *connection("claude");
  EXPECT_NE(stamp_text(real).find(sha256_hex(real.lockfile)), std::string::npos);
}

}  // namespace
}  // namespace ostrel::runtimes::managed
