// The undo of a trusted edit, asked by the owner from the edit's receipt.
//
// Only a saved "qa:" write whose tool passes the trusted-edit rule, that
// finished without `isError` and whose result names a `change_id` can be
// undone. The undo is itself a saved write under an id made from owner,
// edit and change, so every attempt at undoing the same edit is the same
// operation: a finished undo answers again without calling the service, an
// unfinished one is sent again with the same `request_id`. A failed undo is
// not recorded, so the owner can try again.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/assistant/ostrel_tools/cloud_rpc.h"

namespace ostrel::ostrel_tools {

inline constexpr char kChooseEditText[] = "Choose a saved Ostrel edit";
inline constexpr char kNoUndoText[] =
    "This edit has no undo here. Open the record in Ostrel to undo it from its history.";
inline constexpr char kUndoFailedText[] = "Ostrel could not undo this edit.";
inline constexpr char kUndoTool[] = "undo_contact_change";
inline constexpr std::size_t kMaxUndoErrorCharacters = 300;

// {"operation", "owner", "status": "undone"}
boost::asio::awaitable<JsonResult> undo_trusted_ostrel_edit(app::AppHandle app, std::string expected_owner,
                                                            std::string operation);

}  // namespace ostrel::ostrel_tools
