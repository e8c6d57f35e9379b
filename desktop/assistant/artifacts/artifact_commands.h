// The interface's commands over the owner's artifact library (the React
// and HTML previews the worker keeps from assistant answers):
//
// - `ostrel_artifacts` carries one library operation to the worker's
//   `artifacts` command and returns the worker's result unchanged. Only the
//   nine operations of kLibraryOperations pass; arguments are an object of
//   at most kMaxOperationArgsBytes bytes of compact JSON (absent: {}).
// - `compile_ostrel_artifact` turns the source of a React artifact into a
//   runnable script with the preview compiler shipped among the resources
//   (resources/browser-tools/artifact.mjs, run by the Node.js found on the
//   runtime search path). It writes nothing.
//
// Both act only for the signed-in owner the interface expects, and refuse
// with "Ostrel account changed" when the account moved while they ran.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "desktop/app/command_table.h"

namespace ostrel::chat_artifacts {

inline constexpr std::array<std::string_view, 9> kLibraryOperations = {
    "list", "get", "pin", "rename", "delete", "duplicate", "for_turn", "for_turns", "save_block"};
inline constexpr std::size_t kMaxOperationArgsBytes = 200'000;
inline constexpr std::size_t kMaxPreviewSourceBytes = 128'000;
inline constexpr char kCompilerRelativePath[] = "resources/browser-tools/artifact.mjs";

inline constexpr char kUnsupportedActionText[] = "Unsupported Artifacts action";
inline constexpr char kInvalidRequestText[] = "Invalid Artifacts request";
inline constexpr char kLibraryFailedText[] =
    "This artifact could not be saved or found. Reload Artifacts; saved artifacts were preserved.";

inline constexpr char kPreviewSignInText[] = "Sign in to Ostrel";
inline constexpr char kPreviewTooLargeText[] = "This preview is too large";
inline constexpr char kNoNodeText[] =
    "React previews need Node.js. Install Claude Code or Codex in Settings \u2192 Agent runtimes; Ostrel adds its "
    "own Node.js.";
inline constexpr char kNoResourcesText[] = "Preview resources unavailable";
inline constexpr char kCompilerStartText[] = "Could not start React preview compiler";
inline constexpr char kPrepareText[] = "Could not prepare preview";
inline constexpr char kTimedOutText[] = "React preview timed out";
inline constexpr char kFailedText[] = "React preview failed";
inline constexpr char kNotCompiledText[] = "React preview could not compile";
inline constexpr char kDefaultComponentText[] =
    "React preview could not compile. Use a default component with supported imports.";

void register_commands(app::CommandTable& table);

}  // namespace ostrel::chat_artifacts
