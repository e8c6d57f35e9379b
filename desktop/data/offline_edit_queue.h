// The desktop side of the offline-edit queue. The worker keeps the queue in
// the encrypted store (one "offline_edits" command with an operation, its
// arguments and the current time); the desktop checks the owner, checks each
// change as the data action that will later write it, serialises every
// change of the queue under `OfflineEditsState`, and tells the interface
// with "ostrel-offline-edits-changed" after a queue, discard or resolve.
// Nothing is kept on the desktop between commands.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"
#include "desktop/local_store/store_bridge.h"

namespace ostrel::offline_edits {

inline constexpr char kChangedEvent[] = "ostrel-offline-edits-changed";
inline constexpr char kChooseKindText[] = "Choose a contact or event";
inline constexpr char kChooseFieldsText[] = "Choose the fields to change";
inline constexpr char kQueuedConflictText[] =
    "This record already has a queued change that was sent or needs review. Resolve it first.";
inline constexpr char kNotWaitingText[] = "This change is no longer waiting for review";
inline constexpr char kChooseVersionText[] = "Choose a version for each field";

template <typename T>
using Async = boost::asio::awaitable<std::expected<T, std::string>>;

// The data action that writes an edit of a kind, and the member naming the
// record in it.
struct EditTool {
  std::string tool;
  std::string record_member;
};
std::expected<EditTool, std::string> tool(std::string_view kind);

Async<std::uint64_t> owner(app::AppHandle app, std::string expected_owner);

// One queue operation through the store bridge; the result must name the
// owner. A worker refusal keeps its error name for callers that branch.
boost::asio::awaitable<local_store::NamedStoreResult> replica_named(
    app::AppHandle app, std::uint64_t generation, std::string owner, std::string operation, json::Json args);
Async<json::Json> replica(app::AppHandle app, std::uint64_t generation, std::string owner, std::string operation,
                          json::Json args);

// Stores a contact's details for offline use; the outcome is the caller's
// to ignore.
Async<json::Json> cache_contact(app::AppHandle app, std::uint64_t generation, std::string owner, json::Json person);
boost::asio::awaitable<std::optional<json::Json>> cached_contact(app::AppHandle app, std::uint64_t generation,
                                                                 std::string owner, std::string record);

std::int64_t unix_now();

void register_commands(app::CommandTable& table);

}  // namespace ostrel::offline_edits
