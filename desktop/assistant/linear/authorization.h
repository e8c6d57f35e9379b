// Which addresses the Linear tool server may have opened in the owner's
// browser: Linear's own authorization page and nothing else.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::app {
class AppHandle;
}

namespace ostrel::linear {

inline constexpr char kDefaultLinearHost[] = "mcp.linear.app";

// The host of Linear's tool server endpoint: the setting, else mcp.linear.app.
std::string linear_host(const app::AppHandle& app);

// True only for an https address on exactly `host`, port 443 (stated or
// implied), path exactly "/authorize", without a user name or password.
// Query and fragment are not looked at.
bool authorization_url(std::string_view host, std::string_view text);

}  // namespace ostrel::linear
