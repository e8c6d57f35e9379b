#include "desktop/assistant/linear/authorization.h"

#include "desktop/app/app_handle.h"
#include "desktop/shell/web_address.h"

namespace ostrel::linear {

namespace {
constexpr int kHttpsPort = 443;
}  // namespace

std::string linear_host(const app::AppHandle& app) {
  const auto& configured = app.options().linear_host;
  return configured ? *configured : std::string(kDefaultLinearHost);
}

bool authorization_url(std::string_view host, std::string_view text) {
  auto address = web_address::parse(text);
  if (!address) return false;
  return address->scheme == "https" && address->host == host && address->effective_port() == kHttpsPort &&
         address->path == "/authorize" && address->username.empty() && address->password.empty();
}

}  // namespace ostrel::linear
