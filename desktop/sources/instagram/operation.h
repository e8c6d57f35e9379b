// `instagram_operation`: the one road of the interface's Instagram reads
// and settings to the worker. Each request is checked, waits its turn for
// the operation lock (an automatic one never waits), confirms the owner
// before and after the single worker run, spaces automatic refreshes and
// answers one object shaped for the interface. A sign-out while the worker
// runs withholds everything it read.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/arguments.h"

namespace ostrel::instagram {

inline constexpr std::uint64_t kOperationTimeout = 120;

inline constexpr char kChooseListText[] = "Choose followers or following";
inline constexpr char kAutomaticText[] = "Choose an account and profile for automatic refresh";
inline constexpr char kUnknownActionText[] = "Unknown Instagram action";
inline constexpr char kBusyText[] = "Instagram is already working. Wait for the current operation.";
inline constexpr char kInvalidUsernameText[] = "Invalid Instagram username";
inline constexpr char kOwnListsText[] = "Follower lists belong to your connected account";
inline constexpr char kAlreadyConnectedText[] = "An Instagram session is already connected. Use the current connection.";
inline constexpr char kChooseProfileText[] = "Choose an Instagram profile";
inline constexpr char kInvalidPageText[] = "Invalid Instagram page";
inline constexpr char kChooseConversationText[] = "Choose an Instagram conversation";
inline constexpr char kInvalidConversationText[] = "Invalid Instagram conversation";
inline constexpr char kChoosePostText[] = "Choose an Instagram post";
inline constexpr char kInvalidPostText[] = "Invalid Instagram post";
inline constexpr char kInvalidResponseText[] = "Instagram worker returned an invalid response";
inline constexpr char kPreviewFailedText[] =
    "Could not import this saved preview. Choose a preview for the connected Instagram account; your previous saved "
    "view is preserved.";
inline constexpr char kPausedText[] =
    "Instagram asked Ostrel to slow down, so every Instagram read is paused for now. Saved data is still shown; see "
    "Followers and following for when reads resume.";
inline constexpr char kBudgetText[] =
    "Ostrel has used this hour's Instagram reads, to stay under Instagram's limits. Saved data is still shown; try "
    "again later.";
inline constexpr char kOtherAccountText[] =
    "This Instagram session signs in another Instagram account than the connected one. Disconnect Instagram, then "
    "connect the account you want.";
inline constexpr char kWithheldText[] = "Ostrel account changed; private results withheld";
inline constexpr char kSendFlagName[] = "dm-send-enabled";
inline constexpr char kRoutesName[] = "dm-routes.json";

struct OperationRequest {
  std::string action;
  std::optional<std::string> handle;
  std::optional<std::string> thread_id;
  std::optional<std::string> media_id;
  std::optional<std::string> cursor;
  std::optional<std::string> expected_owner;
  bool automatic = false;
  std::optional<std::string> list;
};

OperationRequest operation_request(const app::Args& args);

boost::asio::awaitable<std::expected<json::Json, std::string>> instagram_operation(app::AppHandle app,
                                                                                   OperationRequest request);

// The read-stopped text for a worker failure name.
std::string read_stopped_text(std::string_view name);

// The trimmed, ASCII-lower-cased handle; nothing when it is not a username.
std::optional<std::string> normalized_handle(std::string_view handle);
bool valid_username(std::string_view text);

}  // namespace ostrel::instagram
