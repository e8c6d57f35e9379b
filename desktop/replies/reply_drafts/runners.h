// Running one prompt on an agent runtime, and the one drafting slot.
//
// A runtime turn starts the runtime through the agent-protocol client with
// no tool servers in a private working folder, selects a model when one is
// given, and runs the prompt with `finish_turn`: fixed time limits, no
// owner decision, and a mark when the model tried to use a tool. A
// permission request is refused at once (its reject option, or cancelled
// when none is offered) and marks the answer, so the draft is discarded with
// the tool text instead of waiting out the runtime's silence.
//
// `ReplyDraftState` holds the single drafting slot (taken without waiting,
// never queued) and the stop flag of the job that holds it; the owner's
// cancel sets that flag. The runners block their thread; `AppDraft` runs
// them on the blocking pool.
//
// Every fixed wait of drafting lives in `DraftLimits`, which tests shrink.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/async_lock.h"
#include "desktop/replies/reply_drafts/drafting.h"
#include "desktop/replies/reply_drafts/reply_draft_state.h"
#include "runtime-connections/acp/client.h"

namespace ostrel::reply_drafts {

inline constexpr char kNoSmallModelText[] = "This assistant offers no small model";
inline constexpr char kNoCacheText[] = "App cache unavailable";
inline constexpr char kPrepareText[] = "Could not prepare the draft";
inline constexpr char kProtectText[] = "Could not protect the draft folder";
inline constexpr char kAnotherDraftText[] = "Ostrel is writing another draft. Try again in a moment.";
inline constexpr char kDraftFolderName[] = "reply-drafts";

// Sets the stop flag of the job holding the slot; true when there was one.
bool reply_draft_cancel(const app::AppHandle& app);

// A fresh 0700 folder in "reply-drafts" (itself 0700) of the cache folder.
Outcome<std::filesystem::path> private_folder(const app::AppHandle& app);
Outcome<std::filesystem::path> private_folder_in(const std::optional<std::filesystem::path>& cache_dir);

// Runs the prompt to its end on a started client; takes the client over.
Outcome<ModelReply> finish_turn(runtimes::acp::Client client, const std::string& prompt,
                                const std::vector<json::Json>& images, const std::atomic<bool>& cancel,
                                const DraftLimits& limits);

Outcome<ModelReply> run_turn_with_images(const std::optional<std::string>& model,
                                         const std::filesystem::path& program, std::string_view runtime,
                                         const std::filesystem::path& folder, const std::string& prompt,
                                         const std::vector<json::Json>& images, const std::atomic<bool>& cancel,
                                         const DraftLimits& limits = {});
Outcome<ModelReply> run_turn(const std::filesystem::path& program, std::string_view runtime,
                             const std::filesystem::path& folder, const std::string& prompt,
                             const std::atomic<bool>& cancel, const std::optional<std::string>& model,
                             const DraftLimits& limits = {});
// On the runtime's small model; without one, with `fallback` the given or
// default model, else "This assistant offers no small model".
Outcome<ModelReply> run_small_turn(bool fallback, const std::optional<std::string>& model,
                                   const std::filesystem::path& program, std::string_view runtime,
                                   const std::filesystem::path& folder, const std::string& prompt,
                                   const std::atomic<bool>& cancel, const DraftLimits& limits = {});

// The complete entry of practice chats and who-is-this: checks the runtime,
// owner and model, takes the slot, and runs one small turn (or the local
// chat) through `AppDraft` with no conversation.
boost::asio::awaitable<Outcome<ModelReply>> one_turn(std::optional<std::string> model, app::AppHandle app,
                                                     std::string owner, std::string runtime, std::string prompt,
                                                     std::optional<std::string> endpoint);

}  // namespace ostrel::reply_drafts
