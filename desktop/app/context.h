// The application context: the configuration's windows and policy, the
// resolved window capabilities and the embedded interface, built once at
// start on a thread of its own with an 8 MiB stack. A context that cannot be built ends the program
// with exit status 101 before anything is shown.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "desktop/app/shell.h"

namespace ostrel::app {

inline constexpr char kIdentifier[] = "app.ostrel.desktop";
inline constexpr char kProductName[] = "Ostrel";
inline constexpr std::size_t kContextStackBytes = 8'388'608;
inline constexpr int kContextFailedStatus = 101;

using ContextBuilder = std::function<std::expected<AppContext, std::string>()>;

struct AppConfig;

// A context of `config` serving `assets`; fails when the configuration's
// values do not hold.
std::expected<AppContext, std::string> build_context_from(const AppConfig& config, const WebAssets& assets);

// Runs `builder` on a thread with an 8 MiB stack and waits for it. When the
// thread cannot be started the program stops at once.
std::expected<AppContext, std::string> build_on_context_thread(const ContextBuilder& builder);

}  // namespace ostrel::app
