// The account's pending replies of one message source, read under the
// interactions grant: GET desktop/pending-replies?source=<wire name>, at most
// 524,288 bytes of answer. Only a 2xx answer that parses as JSON is a value;
// any other answer gives nothing, and a failed read gives its short text.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "desktop/account/transports.h"

namespace ostrel::ostrel_account {

inline constexpr std::size_t kReplyStatesBodyLimit = 524'288;

Async<std::optional<json::Json>> read_reply_states(app::AppHandle app, std::string owner, std::string source);

}  // namespace ostrel::ostrel_account
