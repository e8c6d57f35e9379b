// `ostrel_artifacts` through the command table: the owner check, the
// operations and arguments it lets through, what it sends the worker and
// how the worker's failures read.
#include "desktop/assistant/artifacts/artifact_commands.h"

#include <gtest/gtest.h>

#include "desktop/assistant/artifacts/tests/artifact_fixture.h"

namespace ostrel::chat_artifacts {
namespace {

using json::Json;
using local_store::testing::FakeWorkerApp;
using local_store::testing::RealWorkerApp;
using testing::invoke;
using testing::kOwner;
using testing::sign_in;

Json library(const std::string& operation, std::optional<Json> args = std::nullopt, const char* owner = kOwner) {
  Json call = {{"expectedOwner", owner}, {"operation", operation}};
  if (args) call["args"] = *args;
  return call;
}

// An object whose compact JSON is exactly `bytes` bytes long.
Json object_of(std::size_t bytes) {
  const std::size_t frame = json::dump(Json{{"t", ""}}).size();
  return Json{{"t", std::string(bytes - frame, 'x')}};
}

TEST(ArtifactLibraryCommand, LetsOnlyTheNineOperationsWithObjectArgumentsThrough) {
  FakeWorkerApp fake("echo");
  sign_in(fake.t);
  struct Case {
    const char* name;
    Json call;
    std::string error;    // empty: passed on to the worker
    Json sent_args;       // the args the worker got
  };
  const Case cases[] = {
      {"absent args are an empty object", library("list"), "", Json::object()},
      {"null args are an empty object", library("list", Json(nullptr)), "", Json::object()},
      {"object args go as they are", library("pin", Json{{"id", "a"}, {"pinned", true}}), "",
       Json{{"id", "a"}, {"pinned", true}}},
      {"200,000 bytes of arguments", library("save_block", object_of(200'000)), "", object_of(200'000)},
      {"200,001 bytes of arguments", library("save_block", object_of(200'001)), kInvalidRequestText, nullptr},
      {"an array", library("for_turns", Json::array({"r"})), kInvalidRequestText, nullptr},
      {"a text", library("get", Json("a")), kInvalidRequestText, nullptr},
      {"the worker's changes", library("changes"), kUnsupportedActionText, nullptr},
      {"another case", library("List"), kUnsupportedActionText, nullptr},
      {"no operation", library(""), kUnsupportedActionText, nullptr},
      {"another owner", library("list", std::nullopt, "owner-2"), "Ostrel account changed", nullptr},
  };
  for (const auto& c : cases) {
    std::size_t started = fake.started().size();
    auto answer = invoke(fake.t, "ostrel_artifacts", c.call);
    if (!c.error.empty()) {
      EXPECT_EQ(answer.error, c.error) << c.name;
      EXPECT_EQ(fake.started().size(), started) << c.name << ": refused before any store request";
      continue;
    }
    ASSERT_TRUE(answer.value) << c.name << ": " << answer.error;
    // The echo worker answers with the action it got: the result comes back unchanged.
    const Json& action = (*answer.value)["action"];
    EXPECT_EQ(action["command"], "artifacts") << c.name;
    EXPECT_EQ(action["operation"], c.call["operation"]) << c.name;
    EXPECT_EQ(action["args"], c.sent_args) << c.name;
    EXPECT_GT(action["now"].get<std::int64_t>(), 1'700'000'000'000) << c.name;
  }
  for (const auto& operation : kLibraryOperations) {
    EXPECT_TRUE(invoke(fake.t, "ostrel_artifacts", library(std::string(operation))).value) << operation;
  }
}

TEST(ArtifactLibraryCommand, TellsTheOwnerWhenNobodyIsSignedIn) {
  FakeWorkerApp fake("echo");
  EXPECT_EQ(invoke(fake.t, "ostrel_artifacts", library("list")).error, "Sign in to Ostrel first");
  EXPECT_TRUE(fake.started().empty());
}

TEST(ArtifactLibraryCommand, WorkerRefusalsReadAsTheLibrarysTextOtherFailuresAsTheBridges) {
  for (const char* mode : {"error-reply", "invalid-request"}) {
    FakeWorkerApp fake(mode);
    sign_in(fake.t);
    EXPECT_EQ(invoke(fake.t, "ostrel_artifacts", library("list")).error, kLibraryFailedText) << mode;
  }
  FakeWorkerApp broken("not-json");
  sign_in(broken.t);
  EXPECT_EQ(invoke(broken.t, "ostrel_artifacts", library("list")).error, local_store::kInvalidResponseText);
}

TEST(ArtifactLibraryCommand, ServesTheLibraryOfTheRealWorker) {
  RealWorkerApp real;
  sign_in(real.t);
  auto filed = invoke(real.t, "ostrel_artifacts",
                      library("save_block", Json{{"run", "run-1"},
                                                 {"index", 0},
                                                 {"kind", "react"},
                                                 {"source", "export default function Tracker() { return null; }"}}));
  ASSERT_TRUE(filed.value) << filed.error;
  const std::string id = (*filed.value)["id"];

  auto renamed = invoke(real.t, "ostrel_artifacts", library("rename", Json{{"id", id}, {"title", "Water tracker"}}));
  ASSERT_TRUE(renamed.value) << renamed.error;
  auto listed = invoke(real.t, "ostrel_artifacts", library("list"));
  ASSERT_TRUE(listed.value) << listed.error;
  ASSERT_EQ((*listed.value)["items"].size(), 1u);
  EXPECT_EQ((*listed.value)["items"][0]["title"], "Water tracker");

  // An artifact the worker does not know.
  EXPECT_EQ(invoke(real.t, "ostrel_artifacts", library("get", Json{{"id", "art-missing"}})).error, kLibraryFailedText);
  EXPECT_EQ(invoke(real.t, "ostrel_artifacts", library("delete", Json{{"id", "art-missing"}})).error,
            kLibraryFailedText);
}

}  // namespace
}  // namespace ostrel::chat_artifacts
