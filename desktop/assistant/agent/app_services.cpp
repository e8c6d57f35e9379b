#include "desktop/assistant/agent/app_services.h"

#include <utility>
#include <vector>

#include "desktop/assistant/agent/history_compaction.h"
#include "desktop/assistant/agent/page_context.h"
#include "desktop/assistant/agent/prompt.h"
#include "desktop/assistant/agent/request_checks.h"
#include "desktop/assistant/agent/turn_task.h"

namespace ostrel::ostrel_agent {

namespace {

// The history as the request sent it; the command bridge has checked that it
// is a list of two-text lists, which is what a message reads from.
std::expected<std::vector<chat_context::HistoryMessage>, std::string> history_messages(const json::Json& history) {
  std::vector<chat_context::HistoryMessage> messages;
  if (!history.is_array()) return messages;
  try {
    for (const auto& message : history) messages.push_back(message.get<chat_context::HistoryMessage>());
  } catch (const json::Json::exception&) {
    return std::unexpected(std::string("Invalid conversation history"));
  }
  return messages;
}

}  // namespace

TurnServices app_services() {
  TurnServices services;
  auto& checks = services.checks;
  checks.model = validate_model;
  checks.effort = validate_effort;
  checks.project_directory = validate_project_directory;
  checks.sections = validate_sections;
  checks.page = selected_page;
  checks.local_target = [](std::optional<std::string> endpoint, std::optional<std::string> model)
      -> boost::asio::awaitable<std::expected<LocalTarget, std::string>> {
    co_return co_await local_target(std::move(endpoint), std::move(model));
  };
  checks.prompt = [](std::string_view question, const json::Json& history) -> std::optional<std::string> {
    auto messages = history_messages(history);
    if (!messages) return messages.error();
    auto built = prompt(question, json::Json::object(), *messages);
    if (!built) return built.error();
    return std::nullopt;
  };
  services.task = turn_task;
  return services;
}

}  // namespace ostrel::ostrel_agent
