// The launcher script of a runtime's sign-in or setup.
#include <gtest/gtest.h>

#include "core/process.h"
#include "runtime-connections/runtime_catalogue.h"
#include "runtime-connections/runtime_setup.h"
#include "testing/fake_runtimes.h"

namespace ostrel::runtimes {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeRuntimes;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    auto nl = text.find('\n', at);
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

TEST(SetupScript, RefusesWhatCannotBeSetUp) {
  FakeRuntimes m;
  Folders folders = {m.bin()};
  const std::tuple<const char*, Folders, std::string> cases[] = {
      {"buzz-agent", folders, kUseSetupGuideText},
      {"gemini", folders, kUnknownRuntimeText},
      {"codex", folders, kRuntimeCliMissingText},
  };
  for (const auto& [id, f, error] : cases) EXPECT_EQ(setup_script_with(id, f, std::nullopt).error(), error) << id;

  m.program(m.bin(), "goose", "exit 0");
  EXPECT_EQ(setup_script_with("goose", {m.bin(), "/a:b"}, std::nullopt).error(), kInvalidSearchPathText);
  EXPECT_EQ(setup_script_with("goose", {m.bin(), "/caf\xC3"}, std::nullopt).error(), kSearchPathNotUnicodeText);
  fs::path odd = m.root() / "bin\xFF";
  m.program(odd, "goose", "exit 0");
  EXPECT_EQ(setup_script_with("goose", {odd}, std::nullopt).error(), kRuntimePathNotUnicodeText);
}

TEST(SetupScript, FourLinesThatExecTheProvidersSetup) {
  FakeRuntimes m;
  auto claude = m.program(m.bin(), "claude", "exit 0");
  auto script = setup_script_with("claude", {m.bin(), "/usr/bin"}, std::nullopt);
  ASSERT_TRUE(script) << script.error();
  EXPECT_EQ(lines(*script), (std::vector<std::string>{
                                "#!/bin/sh",
                                "# Ostrel: provider-owned sign-in. No credentials are returned to Ostrel.",
                                "export PATH='" + m.bin().string() + ":/usr/bin'",
                                "exec '" + claude.string() + "' 'auth' 'login'",
                            }));
  EXPECT_TRUE(script->ends_with("\n"));

  // Found only through an adapter: the adapter with its pass-through word.
  fs::path adapter = m.root() / "connections" / "claude-agent-acp";
  auto through = setup_script_with("claude", {m.root() / "empty"}, adapter);
  ASSERT_TRUE(through);
  EXPECT_EQ(lines(*through)[3], "exec '" + adapter.string() + "' '--cli' 'auth' 'login'");
}

TEST(SetupScript, AQuoteInASearchFolderStillRuns) {
  FakeRuntimes m;
  fs::path quoted = m.root() / "it's bin";
  // The provider program reports the PATH it was given and its arguments.
  auto goose = m.program(quoted, "goose", "printf '%s|%s' \"$PATH\" \"$*\"");
  auto script = setup_script_with("goose", {quoted}, std::nullopt);
  ASSERT_TRUE(script);
  EXPECT_NE(lines(*script)[2].find("'\\''"), std::string::npos);
  auto child = process::Child::spawn({.argv = {"/bin/sh", "-c", *script}});
  ASSERT_TRUE(child);
  auto read = child->read_to_end(10'000, process::Clock::now() + 5s);
  EXPECT_EQ(read.output.text(), quoted.string() + "|configure");
  EXPECT_EQ(*child->wait(process::Clock::now() + 5s), 0);
}

}  // namespace
}  // namespace ostrel::runtimes
