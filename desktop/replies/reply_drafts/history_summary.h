// The agent turn's history summary on the turn's own provider: the local
// model server of the turn, or a small turn on its agent runtime in a
// private folder deleted afterwards. Every failure, and an answer that
// tried to use a tool, means no summary.
//
// `attach` wires drafting into the program at start: this provider into the
// agent's summariser, and the local thread reader of the message actions
// once the program has one.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "desktop/assistant/agent/history_compaction.h"
#include "desktop/app/app_handle.h"

namespace ostrel::ostrel_agent {

// The local model server has this long to answer, inside the summariser's
// own wait (`limit`), which leaves a local turn a little more.
inline constexpr std::chrono::seconds kLocalSummaryChatLimit{45};

boost::asio::awaitable<std::optional<std::string>> provider_summary(app::AppHandle app,
                                                                    const chat_context::SummaryRequest& request,
                                                                    std::string prompt,
                                                                    std::chrono::milliseconds limit,
                                                                    const std::atomic<bool>& cancel);

}  // namespace ostrel::ostrel_agent

namespace ostrel::reply_drafts {

void attach(const app::AppHandle& app);

}  // namespace ostrel::reply_drafts
