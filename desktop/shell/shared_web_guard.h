// The window guard in front of the command router. Only the program's own
// interface may call its commands: the web views `main` and `settings`
// showing a page of the built-in interface, and the Quick Ask web view for
// its own five commands. Embedded web screens (child web views inside
// window `main`), pages of any other origin and pages whose address cannot
// be read are refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/app/shell.h"

namespace ostrel::shared_web {

inline constexpr char kRefusedText[] = "Native commands are unavailable in shared web screens";

// True when `url` is a page of the program's own embedded interface.
bool is_builtin_page(std::string_view url);

// Nothing when the call may go on to the router; otherwise the refusal text.
std::optional<std::string> guard(const app::Call& call);

}  // namespace ostrel::shared_web
