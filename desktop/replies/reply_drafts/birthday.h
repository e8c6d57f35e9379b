// Birthday messages in the owner's voice for a contact whose birthday falls
// within the next week, grounded in one direct conversation (when given)
// and the owner's own contact record. Drafted on the reply drafting road
// (the driver, the slot, the bound, the steering, the validation) and never
// stored: the result's `saved` is always false.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/arguments.h"
#include "desktop/replies/reply_drafts/drafting.h"
#include "desktop/replies/reply_drafts/prompt.h"

namespace ostrel::reply_drafts {

inline constexpr std::size_t kMaxBirthdayDraftChars = 400;
inline constexpr char kBirthdayTooLongText[] = "The birthday message was too long, so it was discarded. Try again.";
inline constexpr char kChooseContactText[] = "Choose a contact";
inline constexpr char kContactUnreadableText[] =
    "This contact could not be read. Check your connection and try again.";

// Checks `allowed` before and after the read and after the turn; a draft
// over 400 characters is discarded.
boost::asio::awaitable<Outcome<Draft>> draft_birthday_with(DraftDriver& driver, std::optional<std::string> source,
                                                           Birthday birthday, Steer steer);

boost::asio::awaitable<Outcome<json::Json>> draft_birthday_message(app::AppHandle app, const app::Args& args);

}  // namespace ostrel::reply_drafts
