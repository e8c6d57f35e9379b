// The desktop's AI usage service: opens the usage store on first use under
// the state's one lock, keeps usage fresh with a background task (20 s after
// start, then every 600 s, or every 5 s while a pass reports more to read),
// and gives an agent turn its usage note without ever waiting for the store.
// It sends no events; the interface reads usage through the commands.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/assistant/ai_usage/ai_usage_state.h"
#include "desktop/assistant/ai_usage/context_line.h"
#include "desktop/assistant/ai_usage/refresh.h"

namespace ostrel::ai_usage {

template <typename T>
using Outcome = std::expected<T, std::string>;

// Starts the background usage task and returns at once.
void spawn(const app::AppHandle& app);

// One refresh of every runtime: whether more is left to read. Returns false
// at once while another refresh runs.
boost::asio::awaitable<Outcome<bool>> refresh(app::AppHandle app);

// The models of the local model servers that answer: the usual ones and the
// owner's own address, when one is kept.
boost::asio::awaitable<std::vector<std::string>> detect_local_models(app::AppHandle app);

// Runs `operation` on the open store under the lock, opening the store
// first when needed. It blocks: callers run it on the blocking pool.
Outcome<json::Json> with_store(const app::AppHandle& app,
                               const std::function<Outcome<json::Json>(ostrel_ai_usage::Store&)>& operation);

json::Json check_result(std::string_view runtime, const std::optional<ostrel_ai_usage::LiveCheck>& check);
ostrel_ai_usage::AiFailoverEvent event(std::string from, std::string to, std::string reason, std::string mode,
                                       std::string privacy_class);

// "claude" is the interface's name of "claude_code".
std::string runtime_alias(std::string runtime);

}  // namespace ostrel::ai_usage
