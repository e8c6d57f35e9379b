#include "desktop/replies/reply_drafts/history_summary.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "desktop/replies/reply_drafts/runners.h"
#include "runtime-connections/local_chat.h"
#include "runtime-connections/managed_resolution.h"

namespace ostrel::ostrel_agent {
namespace fs = std::filesystem;

boost::asio::awaitable<std::optional<std::string>> provider_summary(app::AppHandle app,
                                                                    const chat_context::SummaryRequest& request,
                                                                    std::string prompt,
                                                                    std::chrono::milliseconds limit,
                                                                    const std::atomic<bool>& cancel) {
  if (request.local) {
    std::vector<runtimes::local::ChatMessage> messages{{std::string("user"), std::move(prompt)}};
    const std::chrono::milliseconds chat_limit = std::min<std::chrono::milliseconds>(limit, kLocalSummaryChatLimit);
    runtimes::local::TextCallback no_pieces;
    auto reply = co_await runtimes::local::chat(request.local->endpoint, request.local->model, std::move(messages),
                                                chat_limit, cancel, std::move(no_pieces));
    if (!reply || reply->tool_calls) co_return std::nullopt;
    co_return reply->text;
  }
  auto& state = app.state<reply_drafts::ReplyDraftState>();
  auto program = state.adapter ? state.adapter(request.runtime) : runtimes::managed::adapter_binary(request.runtime);
  if (!program) co_return std::nullopt;
  auto folder = reply_drafts::private_folder(app);
  if (!folder) co_return std::nullopt;
  const reply_drafts::DraftLimits limits = state.limits;
  auto turn = [&] {
    return reply_drafts::run_small_turn(true, request.model, *program, request.runtime, *folder, prompt, cancel,
                                        limits);
  };
  auto reply = co_await app.runtime().blocking(turn);
  std::error_code ignored;
  fs::remove_all(*folder, ignored);
  if (!reply || reply->used_tool) co_return std::nullopt;
  co_return reply->text;
}

}  // namespace ostrel::ostrel_agent

namespace ostrel::reply_drafts {

void attach(const app::AppHandle& app) {
  app.state<chat_context::HistorySummaries>().provider =
      [app](const chat_context::SummaryRequest& request, std::string prompt, std::chrono::milliseconds limit,
            const std::atomic<bool>& cancel) {
        return ostrel_agent::provider_summary(app, request, std::move(prompt), limit, cancel);
      };
}

}  // namespace ostrel::reply_drafts
