// The preview compile: one run of a compiler (scripted stand-ins through
// /bin/sh for the misbehaving ones), the reading of its answer, and the
// command with the real compiler on Node.js and esbuild.
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "desktop/assistant/artifacts/preview_compiler.h"
#include "desktop/assistant/artifacts/preview_output.h"
#include "desktop/assistant/artifacts/tests/artifact_fixture.h"
#include "testing/temp_folder.h"

namespace ostrel::chat_artifacts {
namespace {

namespace fs = std::filesystem;
using json::Json;
using ostrel::testing::TempFolder;
using testing::invoke;
using testing::kOwner;
using testing::sign_in;
using namespace std::chrono_literals;

fs::path write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  return path;
}

// "script:<text>", "not json", "no script", or the run's fault.
std::string outcome(const std::expected<std::string, CompileFault>& run) {
  if (!run) {
    switch (run.error()) {
      case CompileFault::StartFailed: return "start failed";
      case CompileFault::InputFailed: return "input failed";
      case CompileFault::TimedOut: return "timed out";
      case CompileFault::WaitFailed: return "wait failed";
    }
  }
  auto script = compiled_script(*run);
  if (!script) return script.error() == PreviewFault::NotJson ? "not json" : "no script";
  return "script:" + (script->size() > 40 ? std::to_string(script->size()) + " bytes" : *script);
}

TEST(PreviewCompilerRun, ReadsTheAnswerOfCompilersThatBehaveAndOfThoseThatDoNot) {
  TempFolder folder{"preview"};
  const std::string at_cap = std::to_string(kMaxPreviewOutputBytes - json::dump(Json{{"script", ""}}).size());
  struct Case {
    const char* name;
    std::string shell;
    std::string source;
    std::string outcome;
  };
  const std::string big(kMaxPreviewSourceBytes, 'x');
  const Case cases[] = {
      {"a script", R"(cat >/dev/null; printf '{"script":"ok"}')", "s", "script:ok"},
      {"a script and a failure status", R"(cat >/dev/null; printf '{"script":"ok"}'; exit 1)", "s", "script:ok"},
      {"white space around the answer", R"(cat >/dev/null; printf '\n {"script":"ok"} \n')", "s", "script:ok"},
      {"nothing", "cat >/dev/null", "s", "not json"},
      {"a crash after reading", "cat >/dev/null; kill -SEGV $$", "s", "not json"},
      {"half an answer", R"(cat >/dev/null; printf '{"script":')", "s", "not json"},
      {"no script", R"(cat >/dev/null; printf '{"error":"Only React imports"}')", "s", "no script"},
      {"a numeric script", R"(cat >/dev/null; printf '{"script":1}')", "s", "no script"},
      {"a text answer", R"(cat >/dev/null; printf '"script"')", "s", "no script"},
      {"an answer at the cap",
       "cat >/dev/null; printf '{\"script\":\"'; head -c " + at_cap + " /dev/zero | tr '\\0' a; printf '\"}'", "s",
       "script:" + at_cap + " bytes"},
      {"an answer one byte over the cap, still writing",
       "cat >/dev/null; head -c 8000001 /dev/zero | tr '\\0' a; sleep 30", "s", "no script"},
      {"an endless answer", "cat >/dev/null; yes", "s", "no script"},
      {"input never read", "exec 0<&-; sleep 30", big, "input failed"},
      {"no end", "cat >/dev/null; sleep 30", "s", "timed out"},
      {"output closed but no end", R"(cat >/dev/null; printf '{"script":"x"}'; exec 1>&-; sleep 30)", "s",
       "timed out"},
  };
  for (const auto& c : cases) {
    fs::path script = write_file(folder.path() / "compiler.sh", c.shell);
    auto started = std::chrono::steady_clock::now();
    auto run = run_compiler("/bin/sh", script, c.source, 1500ms);
    EXPECT_EQ(outcome(run), c.outcome) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.name << ": a stuck compiler is ended";
  }

  // The input is the compact object with the source alone, without a newline.
  fs::path echo = write_file(folder.path() / "echo.sh", "cat");
  const std::string source = "export default () => <p>\"\u00e9\"\n</p>";
  EXPECT_EQ(run_compiler("/bin/sh", echo, source, 5s).value_or(""), json::dump(Json{{"source", source}}));
  EXPECT_EQ(outcome(run_compiler(folder.path() / "no-node", echo, "s", 5s)), "start failed");
}

TEST(PreviewOutput, TakesOnlyATextScriptFromOneJsonDocument) {
  struct Case {
    std::string output;
    std::string outcome;
  };
  const Case cases[] = {
      {R"({"script":""})", "script:"},
      {R"({"script":"a","error":"b"})", "script:a"},
      {"", "not json"},
      {"{\"script\":\"a\"}\n{}", "not json"},
      {"\xef\xbb\xbf{\"script\":\"a\"}", "not json"},
      {"[\"script\"]", "no script"},
      {R"({"script":null})", "no script"},
      {R"({"Script":"a"})", "no script"},
      {std::string(kMaxPreviewOutputBytes + 1, ' '), "no script"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.output), c.outcome) << c.output.substr(0, 40);
  }
}

// An application with a signed-in owner whose resources hold `compiler` as
// the preview compiler (the build's real one when none is given).
struct PreviewApp {
  TempFolder data{"preview"}, resources{"preview"};
  std::optional<ostrel_account::testing::AccountApp> t;
  explicit PreviewApp(std::optional<std::string> compiler = std::nullopt) {
    if (compiler) write_file(resources.path() / kCompilerRelativePath, *compiler);
    t.emplace(std::nullopt, data.path(), compiler ? resources.path() : local_store::testing::bin_dir());
    sign_in(*t);
  }
  testing::Answer compile(const std::string& source, const char* owner = kOwner) {
    return invoke(*t, "compile_ostrel_artifact", {{"expectedOwner", owner}, {"source", source}});
  }
};

TEST(CompileArtifactCommand, BuildsAReactComponentWithTheShippedCompiler) {
  PreviewApp preview;
  auto built = preview.compile(
      "import { useState } from 'react';\n"
      "export default function Counter(props: { start?: number }) {\n"
      "  const [n, setN] = useState(props.start ?? 0);\n"
      "  return <button onClick={() => setN(n + 1)}>Clicked {n} times</button>;\n"
      "}\n");
  ASSERT_TRUE(built.value) << built.error;
  ASSERT_TRUE(built.value->is_string());
  const std::string script = *built.value;
  EXPECT_NE(script.find("Clicked "), std::string::npos);
  EXPECT_NE(script.find("createRoot"), std::string::npos) << "React comes bundled with the component";

  struct Case {
    const char* name;
    std::string source;
    std::string error;
  };
  std::string padded = "export default function A() { return null; }\n//";
  padded += std::string(kMaxPreviewSourceBytes - padded.size(), 'p');
  const Case cases[] = {
      {"128,000 bytes of source", padded, ""},
      {"128,001 bytes of source", padded + "p", kPreviewTooLargeText},
      {"no default component", "export function A() { return null; }", kDefaultComponentText},
      {"an import besides React", "import fs from 'fs';\nexport default function A() { return fs.x; }",
       kDefaultComponentText},
      {"a file by its path", "import p from './package.json';\nexport default () => p.name;", kDefaultComponentText},
      {"a syntax error", "export default function A( {", kDefaultComponentText},
  };
  for (const auto& c : cases) {
    auto answer = preview.compile(c.source);
    EXPECT_EQ(answer.error, c.error) << c.name;
  }
}

TEST(CompileArtifactCommand, ActsOnlyForTheSignedInOwner) {
  PreviewApp preview(R"(process.stdout.write(JSON.stringify({script: "ok"}));)");
  EXPECT_EQ(preview.compile("s").value, Json("ok"));
  EXPECT_EQ(preview.compile("s", "owner-2").error, "Ostrel account changed");

  ostrel_account::testing::AccountApp signed_out(std::nullopt, preview.data.path(), preview.resources.path());
  EXPECT_EQ(invoke(signed_out, "compile_ostrel_artifact", {{"expectedOwner", kOwner}, {"source", "s"}}).error,
            kPreviewSignInText);
}

TEST(CompileArtifactCommand, DiscardsTheScriptWhenTheAccountChangedWhileItCompiled) {
  PreviewApp preview(R"(setTimeout(() => process.stdout.write(JSON.stringify({script: "late"})), 800);)");
  app::CommandTable table;
  register_commands(table);
  const auto* entry = table.find("compile_ostrel_artifact");
  app::CommandCall call{preview.t->app, "main"};
  app::Args args(Json{{"expectedOwner", kOwner}, {"source", "s"}});
  auto running =
      boost::asio::co_spawn(preview.t->core->runtime.executor(), entry->async_body(call, args), boost::asio::use_future);
  std::this_thread::sleep_for(300ms);
  preview.t->account().generation.fetch_add(1);  // signed out and in again meanwhile
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  auto reply = running.get();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Ostrel account changed");
}

}  // namespace
}  // namespace ostrel::chat_artifacts
