// The managed state the LinkedIn jobs share: the pending import a preview
// left (behind its own awaited lock), the `running` permit that a preview,
// an import and a profile save each try without waiting, so that one
// LinkedIn job runs at a time and a second is refused at once, and the
// cancel counter every cancel request raises. Lock order: `running` first,
// `pending` second, released the other way round.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "desktop/app/async_lock.h"
#include "desktop/sources/linkedin/match_plan.h"
#include "desktop/sources/linkedin/messages_projection.h"

namespace ostrel::app {
class AppHandle;
}

namespace ostrel::linkedin {

// What a preview prepared for import, for this owner, token and account
// generation only.
struct Pending {
  std::string owner;
  std::string token;
  Plan plan;
  Messages messages;
  std::uint64_t generation = 0;
};

// The owner's choice in the open dialog: a path, nothing when the dialog
// was closed without one, or why no dialog could open. Blocks until the
// owner chose. An empty extension asks for a folder.
using FileChoice = std::expected<std::optional<std::string>, std::string>;
using FilePicker = std::function<FileChoice(const app::AppHandle& app, const std::string& title,
                                            const std::string& filter, const std::string& extension)>;

// The check that a people-tool reply confirms a saved account: the reply's
// data, or the text for the owner. The contact links give it at start-up.
using ReceiptCheck = std::function<std::expected<json::Json, std::string>(
    const json::Json& reply, std::string_view operation, std::string_view platform, std::string_view handle,
    const std::optional<std::string>& expected)>;

struct LinkedInState {
  app::AsyncLock pending_lock;
  std::optional<Pending> pending;  // under `pending_lock`
  app::AsyncLock running;          // try_lock only
  std::atomic<std::uint64_t> cancel_epoch{0};
  FilePicker picker;               // empty: the shell's own dialog
  ReceiptCheck confirm_receipt;
};

}  // namespace ostrel::linkedin
