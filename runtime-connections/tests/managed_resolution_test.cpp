// Which adapter and which provider program answer for a runtime: the
// managed install (Node.js link, stamp and adapter all in place), then the
// search list, then the Buzz tool folder.
#include <cstdlib>
#include <functional>
#include <tuple>

#include <gtest/gtest.h>

#include "runtime-connections/managed_resolution.h"
#include "runtime-connections/managed_root.h"
#include "testing/fake_runtimes.h"

namespace ostrel::runtimes::managed {
namespace {

namespace fs = std::filesystem;
using testing::FakeRuntimes;

struct Machine : FakeRuntimes {
  fs::path managed() const { return root() / "assistant-runtime"; }
  Folders folders() const { return {bin()}; }
  std::optional<ResolvedAdapter> find(std::string_view id, bool with_root = true, bool with_home = true) const {
    return resolve_adapter_in(id, with_root ? std::optional(managed()) : std::nullopt, folders(),
                              with_home ? std::optional(home()) : std::nullopt, kProcessor);
  }
};

TEST(ManagedResolution, AManagedAdapterNeedsNodeStampAndProgram) {
  Machine m;
  auto adapter = m.managed_adapter(m.managed(), "claude", "exit 0");
  EXPECT_EQ(managed_adapter(m.managed(), "claude", kProcessor), adapter);
  EXPECT_FALSE(managed_adapter(m.managed(), "goose", kProcessor));
  EXPECT_FALSE(managed_adapter(m.managed(), "claude", "aarch64"));

  Layout layout(m.managed());
  struct Spoil {
    const char* name;
    std::function<void()> act;
  };
  const Spoil spoils[] = {
      {"stamp with one more newline", [&] { m.managed_adapter(m.managed(), "claude", "exit 0", "\n"); }},
      {"stamp missing", [&] { fs::remove(layout.stamp("claude")); }},
      {"adapter not executable", [&] { fs::permissions(adapter, fs::perms::owner_read | fs::perms::owner_write); }},
      {"bin/node a plain file",
       [&] {
         fs::remove(layout.node_link());
         m.program(layout.bin_dir(), "node", "exit 0");
       }},
      {"bin/node a link to another Node.js",
       [&] {
         fs::remove(layout.node_link());
         fs::create_symlink(m.program(m.root() / "other", "node", "exit 0"), layout.node_link());
       }},
  };
  for (const auto& spoil : spoils) {
    m.managed_adapter(m.managed(), "claude", "exit 0");
    ASSERT_TRUE(managed_adapter(m.managed(), "claude", kProcessor)) << spoil.name;
    spoil.act();
    EXPECT_FALSE(managed_adapter(m.managed(), "claude", kProcessor)) << spoil.name;
    EXPECT_FALSE(managed_provider_cli(m.managed(), "claude", kProcessor)) << spoil.name;
  }
}

TEST(ManagedResolution, TheFirstPlaceThatHasTheAdapterWins) {
  Machine m;
  EXPECT_FALSE(m.find("codex"));
  auto buzz = m.program(m.buzz(), "codex-acp", "exit 0");
  EXPECT_EQ(m.find("codex")->source, ConnectionSource::Buzz);
  EXPECT_EQ(m.find("codex")->program, buzz);
  EXPECT_FALSE(m.find("codex", true, false));  // no home folder, no Buzz folder
  auto on_path = m.program(m.bin(), "codex-acp", "exit 0");
  EXPECT_EQ(m.find("codex")->source, ConnectionSource::Path);
  EXPECT_EQ(m.find("codex")->program, on_path);
  auto managed = m.managed_adapter(m.managed(), "codex", "exit 0");
  EXPECT_EQ(m.find("codex")->source, ConnectionSource::Ostrel);
  EXPECT_EQ(m.find("codex")->program, managed);
  EXPECT_EQ(m.find("codex", false)->source, ConnectionSource::Path);
  // A spoiled stamp falls through to the search list.
  m.managed_adapter(m.managed(), "codex", "exit 0", "\n");
  EXPECT_EQ(m.find("codex")->source, ConnectionSource::Path);
  // Only claude and codex have adapters.
  m.program(m.bin(), "cursor-agent", "exit 0");
  EXPECT_FALSE(m.find("cursor"));
  EXPECT_FALSE(m.find("goose"));
}

TEST(ManagedResolution, PassThroughArgumentsAndCarriedPrograms) {
  EXPECT_EQ(bundled_cli_args("codex", {"login", "status"}), (std::vector<std::string>{"cli", "login", "status"}));
  EXPECT_EQ(bundled_cli_args("claude", {"auth", "status"}), (std::vector<std::string>{"--cli", "auth", "status"}));
  EXPECT_EQ(bundled_cli_args("goose", {"configure"}), (std::vector<std::string>{"configure"}));

  const std::tuple<const char*, const char*, std::optional<fs::path>> paths[] = {
      {"claude", "x86_64", "node_modules/@anthropic-ai/claude-agent-sdk-linux-x64/claude"},
      {"claude", "aarch64", "node_modules/@anthropic-ai/claude-agent-sdk-linux-arm64/claude"},
      {"codex", "x86_64", "node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex"},
      {"codex", "aarch64", "node_modules/@openai/codex-linux-arm64/vendor/aarch64-unknown-linux-musl/bin/codex"},
      {"codex", "arm64", std::nullopt},
      {"cursor", "x86_64", std::nullopt},
  };
  for (const auto& [id, processor, path] : paths) EXPECT_EQ(bundled_cli_path(id, processor), path) << id << processor;
}

TEST(ManagedResolution, TheCarriedProviderProgramComesBeforeTheSearchList) {
  Machine m;
  auto on_path = m.program(m.bin(), "claude", "exit 0");
  EXPECT_EQ(provider_cli_in("claude", m.managed(), m.folders(), kProcessor), on_path);
  m.managed_adapter(m.managed(), "claude", "exit 0");
  // The adapter alone is not enough: the program it carries must be there.
  EXPECT_EQ(provider_cli_in("claude", m.managed(), m.folders(), kProcessor), on_path);
  fs::path carried = Layout(m.managed()).connection_dir("claude") / *bundled_cli_path("claude", kProcessor);
  m.program(carried.parent_path(), "claude", "exit 0");
  EXPECT_EQ(provider_cli_in("claude", m.managed(), m.folders(), kProcessor), carried);
  EXPECT_EQ(provider_cli_in("claude", std::nullopt, m.folders(), kProcessor), on_path);
  m.program(m.bin(), "cursor-agent", "exit 0");
  EXPECT_FALSE(provider_cli_in("cursor", m.managed(), m.folders(), kProcessor));
}

// The program of the owner's runtime, from the program's own environment.
TEST(ManagedResolution, AdapterBinaryNamesTheProgramOrWhatToInstall) {
  Machine m;
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("PATH", m.bin().c_str(), 1);
  ::setenv("HOME", m.home().c_str(), 1);
  EXPECT_EQ(adapter_binary("goose").error(), kInstallConnectionFirstText);
  EXPECT_EQ(adapter_binary("codex").error(), kInstallConnectionFirstText);
  EXPECT_EQ(adapter_binary("cursor").error(), kInstallCursorText);
  auto claude = m.program(m.bin(), "claude-agent-acp", "exit 0");
  auto cursor = m.program(m.bin(), "cursor-agent", "exit 0");
  EXPECT_EQ(*adapter_binary("goose"), claude);
  EXPECT_EQ(*adapter_binary("claude"), claude);
  EXPECT_EQ(*adapter_binary("cursor"), cursor);
  EXPECT_EQ(adapter_binary("codex").error(), kInstallConnectionFirstText);
  auto codex = m.program(m.buzz(), "codex-acp", "exit 0");
  EXPECT_EQ(*adapter_binary("codex"), codex);
  ::setenv("PATH", old_path.c_str(), 1);
  ::setenv("HOME", old_home.c_str(), 1);
}

}  // namespace
}  // namespace ostrel::runtimes::managed
