// One sentence for the owner per error of the messaging client. People are
// named by the local part of their handle.
#pragma once

#include <string>
#include <string_view>

#include "msg/chat/error.h"

namespace ostrel::ostrel_messages {

inline constexpr std::string_view kCantReachRelay = "Can't reach your home relay right now.";

std::string friendly(const msg::ChatError& error);

}  // namespace ostrel::ostrel_messages
