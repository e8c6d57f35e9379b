// One-shot runs against fake provider CLIs: small shell scripts named
// "claude" and "codex" in a folder of their own that stands for the search
// list.
#include "runtime-connections/chat.h"

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/process_group.h"
#include "testing/temp_folder.h"

namespace ostrel::runtimes::chat {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct FakeClis {
  testing::TempFolder folder{"chat"};
  FakeClis() {
    fs::create_directories(bin());
    fs::create_directories(work());
  }
  fs::path bin() const { return folder.path() / "bin"; }
  fs::path work() const { return folder.path() / "work"; }

  void program(const std::string& name, const std::string& body) const {
    fs::path p = bin() / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  std::expected<std::string, std::string> run(std::string_view runtime, std::string prompt,
                                              std::optional<std::string_view> model = std::nullopt,
                                              const std::atomic<bool>* cancel = nullptr,
                                              std::chrono::milliseconds timeout = 10s) const {
    return run_in({bin(), "/usr/bin", "/bin"}, runtime, std::move(prompt), model, {work(), cancel, timeout});
  }
  std::string read(const std::string& name) const {
    std::ifstream in(work() / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

// Whether any process of the group led by the process id in `file` is left.
bool group_alive(const fs::path& file) {
  std::ifstream in(file);
  pid_t leader = 0;
  in >> leader;
  return leader > 0 && testing::group_outlives_kill(leader);
}

std::vector<std::string> list(std::initializer_list<const char*> items) { return {items.begin(), items.end()}; }

TEST(ChatArguments, AreTheProvidersPrintModeWithEverythingSwitchedOff) {
  auto claude = list({"--print", "--output-format", "json", "--tools", "", "--strict-mcp-config", "--mcp-config",
                      R"({"mcpServers":{}})", "--no-session-persistence", "--no-chrome", "--disable-slash-commands",
                      "--setting-sources", "", "--settings",
                      R"({"disableAllHooks":true,"autoMemoryEnabled":false,"claudeMdExcludes":["**"]})"});
  EXPECT_EQ(*arguments("claude", std::nullopt), claude);
  auto with_model = claude;
  with_model.insert(with_model.end(), {"--model", "x-1.5/y_z"});
  EXPECT_EQ(*arguments("claude", "x-1.5/y_z"), with_model);

  auto codex = list({"exec", "--ephemeral", "--ignore-user-config", "--ignore-rules", "--skip-git-repo-check",
                     "--sandbox", "read-only", "--json", "--color", "never",
                     "--disable", "shell_tool", "--disable", "unified_exec", "--disable", "apps",
                     "--disable", "plugins", "--disable", "view_image", "--disable", "image_generation",
                     "--disable", "browser_use", "--disable", "computer_use", "--disable", "code_mode_host",
                     "--disable", "multi_agent", "--disable", "multi_agent_v2", "--disable", "skill_search",
                     "--disable", "skill_mcp_dependency_install", "--disable", "tool_suggest",
                     "--enable", "skip_host_skill_discovery",
                     "-c", R"(web_search="disabled")", "-c", "agents.enabled=false", "-c", "project_doc_max_bytes=0",
                     "-c", "apps._default.enabled=false", "-c", "mcp_servers={}"});
  auto codex_plain = codex;
  codex_plain.push_back("-");
  EXPECT_EQ(*arguments("codex", std::nullopt), codex_plain);
  codex.insert(codex.end(), {"--model", "gpt-5", "-"});
  EXPECT_EQ(*arguments("codex", "gpt-5"), codex);
}

TEST(ChatArguments, RefuseOtherRuntimesAndBadModelNames) {
  struct Case {
    const char* runtime;
    std::optional<std::string> model;
    const char* error;
  };
  const Case cases[] = {
      {"goose", std::nullopt, kNoAdapterText},
      {"cursor", "m", kNoAdapterText},
      {"claude", "", kInvalidModelText},
      {"claude", "a b", kInvalidModelText},
      {"claude", std::string(101, 'a'), kInvalidModelText},
      {"codex", "mödel", kInvalidModelText},
      {"codex", "m;rm", kInvalidModelText},
  };
  for (const auto& c : cases) {
    auto args = arguments(c.runtime, c.model ? std::optional<std::string_view>(*c.model) : std::nullopt);
    ASSERT_FALSE(args) << c.runtime << " " << c.model.value_or("(none)");
    EXPECT_EQ(args.error(), c.error);
  }
  EXPECT_TRUE(arguments("claude", std::string(100, 'a')));
}

TEST(ChatResponse, ReadsTheAnswerOutOfEachProvidersOutput) {
  struct Case {
    const char* name;
    const char* runtime;
    std::string output;
    std::expected<std::string, std::string> result;
  };
  const std::string other = R"({"type":"thread.started"})";
  const std::string hello = R"({"type":"item.completed","item":{"type":"agent_message","text":"Hello"}})";
  const std::string tool = R"({"type":"item.completed","item":{"type":"command_execution"}})";
  const Case cases[] = {
      {"codex answer between other lines", "codex", other + "\n" + hello + "\n\n" + other + "\n", "Hello"},
      {"codex tool use", "codex", other + "\n" + hello + "\n" + tool + "\n" + other + "\n",
       std::unexpected(kToolsUnsupportedText)},
      {"codex failure after an answer, rest unread", "codex",
       hello + "\n" + R"({"type":"turn.failed"})" + "\nnot json\n", std::unexpected(kRuntimeErrorText)},
      {"codex error line", "codex", R"({"type":"error","message":"x"})", std::unexpected(kRuntimeErrorText)},
      {"codex line that is not json", "codex", hello + "\n{", std::unexpected(kInvalidResponseText)},
      {"codex later answer replaces earlier", "codex",
       hello + "\n" + R"({"type":"item.completed","item":{"type":"agent_message","text":"Bye"}})", "Bye"},
      {"codex answer without text", "codex", R"({"type":"item.completed","item":{"type":"agent_message"}})",
       std::unexpected(kNoAnswerText)},
      {"codex line that is not an object", "codex", "[1]\n" + hello, "Hello"},
      {"codex nothing", "codex", "", std::unexpected(kNoAnswerText)},
      {"claude answer kept untrimmed", "claude", R"( {"is_error":false,"result":" Hi "} )", " Hi "},
      {"claude blank answer", "claude", R"({"is_error":false,"result":"  "})", std::unexpected(kNoAnswerText)},
      {"claude error", "claude", R"({"is_error":true,"result":"Hi"})", std::unexpected(kRuntimeErrorText)},
      {"claude rate limit", "claude", R"({"result":"  429 TOO MANY REQUESTS \n"})", std::unexpected(kRateLimitedText)},
      {"claude not json", "claude", "Hello", std::unexpected(kInvalidResponseText)},
      {"claude two values", "claude", R"({"result":"a"}{"result":"b"})", std::unexpected(kInvalidResponseText)},
      {"claude result not text", "claude", R"({"result":5})", std::unexpected(kNoAnswerText)},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_response(c.runtime, c.output), c.result) << c.name;
}

TEST(ChatResponse, RecognisesOnlyTheProvidersRateLimitTexts) {
  struct Case {
    const char* text;
    bool limited;
  };
  const Case cases[] = {
      {"429 too many requests", true},
      {"\t Exceeded retry limit, last status: 429 Too Many Requests\n", true},
      {"429 too many requests.", false},
      {"error: 429 too many requests", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto message = rate_limit_failure(c.text);
    EXPECT_EQ(message.has_value(), c.limited) << c.text;
    if (message) EXPECT_EQ(*message, kRateLimitedText);
  }
}

// A CLI that answers with the number of prompt bytes it read.
constexpr char kCountingClaude[] = R"(n=$(wc -c); printf '{"is_error":false,"result":"%s"}' $n)";

TEST(ChatRun, RunsTheCliWithThePromptAndItsEnvironment) {
  FakeClis clis;
  clis.program("claude", std::string("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > args\n"
                                     "env > env\n") + kCountingClaude);
  EXPECT_EQ(clis.run("claude", "hello", "opus"), "5");
  auto expected = *arguments("claude", "opus");
  std::string lines;
  for (const auto& a : expected) lines += a + "\n";
  EXPECT_EQ(clis.read("args"), lines);
  auto env = clis.read("env");
  EXPECT_NE(env.find("CLAUDE_CODE_SKIP_PROMPT_HISTORY=1\n"), std::string::npos);
  EXPECT_NE(env.find("PATH=" + clis.bin().string() + ":/usr/bin:/bin\n"), std::string::npos);

  clis.program("codex", R"(n=$(wc -c); echo '{"type":"thread.started"}'
echo "{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"read $n\"}}")");
  EXPECT_EQ(clis.run("codex", "four"), "read 4");
}

TEST(ChatRun, RefusesBeforeStartingAnything) {
  FakeClis clis;
  EXPECT_EQ(clis.run("goose", "hi"), std::unexpected(kNoAdapterText));
  EXPECT_EQ(clis.run("claude", "hi"), std::unexpected(kNotInstalledText));
  clis.program("claude", "touch started; " + std::string(kCountingClaude));
  EXPECT_EQ(clis.run("claude", "hi", "bad model"), std::unexpected(kInvalidModelText));
  EXPECT_EQ(clis.run("claude", ""), std::unexpected(kPromptSizeText));
  EXPECT_EQ(clis.run("claude", std::string(kMaxPromptBytes + 1, 'p')), std::unexpected(kPromptSizeText));
  EXPECT_FALSE(fs::exists(clis.work() / "started"));
  EXPECT_EQ(clis.run("claude", std::string(kMaxPromptBytes, 'p')), std::to_string(kMaxPromptBytes));
}

TEST(ChatRun, KeepsOutputUpToItsLimit) {
  FakeClis clis;
  const std::size_t frame = std::string_view(R"({"result":""})").size();
  struct Case {
    std::size_t output;
    bool parsed;
  };
  for (auto c : {Case{kMaxOutputBytes, true}, Case{kMaxOutputBytes + 1, false}}) {
    // The answer is written before the prompt is read, so both pipes are
    // full at once.
    clis.program("claude", "RESULT_BYTES=" + std::to_string(c.output - frame) + R"(
printf '{"result":"'; head -c "$RESULT_BYTES" /dev/zero | tr '\0' x; printf '"}'
cat > /dev/null)");
    auto answer = clis.run("claude", std::string(kMaxPromptBytes, 'p'));
    if (c.parsed) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(answer->size(), c.output - frame);
    } else {
      EXPECT_EQ(answer, std::unexpected(kOutputLimitText));
    }
  }
}

TEST(ChatRun, ACliThatFailsGivesTheFinishTextEvenWithAnAnswer) {
  FakeClis clis;
  clis.program("claude", R"(cat > /dev/null; echo '{"result":"Hello"}'; exit 1)");
  EXPECT_EQ(clis.run("claude", "hi"), std::unexpected(kCouldNotFinishText));
}

TEST(ChatRun, TimeOutAndCancellationLeaveNoProcessOfTheGroup) {
  FakeClis clis;
  // The CLI leaves a grandchild that holds the output open.
  clis.program("claude", "echo $$ > leader; sleep 60 & sleep 60");

  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(clis.run("claude", "hi", std::nullopt, nullptr, 300ms), std::unexpected(kTimedOutText));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_FALSE(group_alive(clis.work() / "leader"));

  fs::remove(clis.work() / "leader");
  std::atomic<bool> cancel{false};
  std::chrono::steady_clock::time_point flagged;
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    flagged = std::chrono::steady_clock::now();
    cancel = true;
  });
  auto answer = clis.run("claude", "hi", std::nullopt, &cancel, 10s);
  auto ended = std::chrono::steady_clock::now();
  canceller.join();
  EXPECT_EQ(answer, std::unexpected(kCancelledText));
  EXPECT_LT(ended - flagged, 200ms);
  EXPECT_FALSE(group_alive(clis.work() / "leader"));

  // A flag set before the run stops it before it polls.
  EXPECT_EQ(clis.run("claude", "hi", std::nullopt, &cancel, 10s), std::unexpected(kCancelledText));
}

}  // namespace
}  // namespace ostrel::runtimes::chat
