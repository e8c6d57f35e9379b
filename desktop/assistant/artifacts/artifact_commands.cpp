#include "desktop/assistant/artifacts/artifact_commands.h"

#include <algorithm>

#include "core/worker_commands.h"
#include "desktop/account/owner_guard.h"
#include "core/unix_time.h"
#include "desktop/assistant/artifacts/preview_compiler.h"
#include "desktop/assistant/artifacts/preview_output.h"
#include "desktop/data/data_owner.h"
#include "desktop/local_store/store_bridge.h"
#include "runtime-connections/search_paths.h"

namespace ostrel::chat_artifacts {

namespace {

using app::Args;
using app::CommandCall;
using app::CommandReply;
using json::Json;

CommandReply refuse(std::string_view text) { return std::unexpected(std::string(text)); }

bool library_operation(std::string_view operation) {
  return std::find(kLibraryOperations.begin(), kLibraryOperations.end(), operation) != kLibraryOperations.end();
}

// The owner check: the generation seen before the account status, or the
// failure text. The preview asks a signed-out owner with its own words.
boost::asio::awaitable<std::expected<std::uint64_t, std::string>> owner(app::AppHandle app, std::string expected,
                                                                        std::string_view signed_out_text) {
  auto generation = co_await ostrel_data::owner(std::move(app), std::move(expected));
  if (!generation && generation.error() == ostrel_account::kSignInFirstText) {
    co_return std::unexpected(std::string(signed_out_text));
  }
  co_return generation;
}

boost::asio::awaitable<CommandReply> ostrel_artifacts(const CommandCall& call, const Args& args) {
  const std::string expected_owner = args.text("expectedOwner");
  const std::string operation = args.text("operation");
  auto generation = co_await owner(call.app, expected_owner, ostrel_account::kSignInFirstText);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  if (!library_operation(operation)) co_return refuse(kUnsupportedActionText);
  Json fields = args.has("args") ? args.at("args") : Json::object();
  if (!fields.is_object() || json::dump(fields).size() > kMaxOperationArgsBytes) co_return refuse(kInvalidRequestText);

  Json action = {{"command", worker_commands::artifacts},
                 {"operation", operation},
                 {"args", std::move(fields)},
                 {"now", unix_ms()}};
  auto result = co_await local_store::request(call.app, *generation, expected_owner, std::move(action));
  if (!result) {
    // Every error reply of the worker (a bad argument, an unknown artifact,
    // a storage failure) comes back as the bridge's one text.
    if (result.error() == local_store::kOperationFailedText) co_return refuse(kLibraryFailedText);
    co_return std::unexpected(std::move(result.error()));
  }
  co_return std::move(*result);
}

std::string_view fault_text(CompileFault fault) {
  switch (fault) {
    case CompileFault::StartFailed: return kCompilerStartText;
    case CompileFault::InputFailed: return kPrepareText;
    case CompileFault::TimedOut: return kTimedOutText;
    case CompileFault::WaitFailed: return kFailedText;
  }
  return kFailedText;
}

boost::asio::awaitable<CommandReply> compile_ostrel_artifact(const CommandCall& call, const Args& args) {
  const std::string expected_owner = args.text("expectedOwner");
  const std::string source = args.text("source");
  auto generation = co_await owner(call.app, expected_owner, kPreviewSignInText);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  if (source.size() > kMaxPreviewSourceBytes) co_return refuse(kPreviewTooLargeText);
  auto node = runtimes::resolve("node", runtimes::search_paths());
  if (!node) co_return refuse(kNoNodeText);
  auto resources = call.app.resource_folder();
  if (!resources) co_return refuse(kNoResourcesText);
  const std::filesystem::path compiler = *resources / kCompilerRelativePath;

  auto output = co_await call.app.runtime().blocking([&] { return run_compiler(*node, compiler, source); });
  if (!output) co_return refuse(fault_text(output.error()));
  if (ostrel_account::account_generation(call.app) != *generation) co_return refuse(ostrel_account::kAccountChangedText);
  auto script = compiled_script(*output);
  if (!script) co_return refuse(script.error() == PreviewFault::NotJson ? kNotCompiledText : kDefaultComponentText);
  co_return Json(std::move(*script));
}

}  // namespace

void register_commands(app::CommandTable& table) {
  table.serve("ostrel_artifacts", app::AsyncBody(ostrel_artifacts));
  table.serve("compile_ostrel_artifact", app::AsyncBody(compile_ostrel_artifact));
}

}  // namespace ostrel::chat_artifacts
