#include "desktop/assistant/agent/session_reuse.h"

#include <utility>

#include "desktop/assistant/ai_usage/usage_limits.h"
#include "desktop/assistant/agent/answer_blocks.h"

namespace ostrel::ostrel_agent {

namespace {

json::Json optional_text(const std::optional<std::string>& text) { return text ? json::Json(*text) : json::Json(); }

json::Json text_list(const std::vector<std::string>& texts) {
  json::Json list = json::Json::array();
  for (const std::string& text : texts) list.push_back(text);
  return list;
}

}  // namespace

std::string fingerprint(const SessionConfig& config) {
  json::Json values = json::Json::array();
  values.push_back(config.owner);
  values.push_back(config.generation);
  values.push_back(config.runtime);
  values.push_back(optional_text(config.model));
  values.push_back(config.computer_access);
  values.push_back(optional_text(config.project_directory));
  values.push_back(config.web_access);
  values.push_back(config.browser_ready);
  values.push_back(config.data_tools);
  values.push_back(config.linear_tools);
  values.push_back(config.linear_generation);
  values.push_back(text_list(config.sections));
  values.push_back(config.local_app_access);
  values.push_back(config.gmail_in_chat);
  values.push_back(std::string(config.approvals.text()));
  values.push_back(std::string(config.mode.text()));
  values.push_back(optional_text(config.effort));
  values.push_back(text_list(config.hosted_ids));
  values.push_back(text_list(config.hosted_blocked));
  return json::dump(values);
}

std::uint8_t tool_scope(runtimes::ChatMode mode, bool data_tools) {
  const std::uint8_t tools = data_tools ? 1 : 0;
  switch (mode.value()) {
    case runtimes::ChatMode::Agent:
      return tools + 2;
    case runtimes::ChatMode::Inbox:
      return tools;
    case runtimes::ChatMode::Ask:
    case runtimes::ChatMode::Plan:
    case runtimes::ChatMode::Build:
      break;
  }
  return 4;
}

SessionChoice choose_session(const SessionLoad& load, bool continues, bool same_fingerprint) {
  if (load.turns > 0 && !continues) return SessionChoice::Discontinued;
  const bool within = load.turns <= kMaxSessionTurns && load.text_bytes <= kMaxSessionTextBytes &&
                      load.attachment_bytes <= kMaxSessionAttachmentBytes;
  if (!within) return SessionChoice::OverLimit;
  return same_fingerprint ? SessionChoice::Reuse : SessionChoice::Reconfigured;
}

TurnEnding end_turn(std::expected<std::string, std::string> outcome, const std::vector<json::Json>& receipts,
                    bool restarted) {
  if (outcome) return {calendar_tools::append_receipts(*outcome, receipts), !restarted};
  if (!receipts.empty()) return {calendar_tools::append_receipts(kCalendarStoppedText, receipts), !restarted};
  return {std::move(outcome), false};
}

bool usage_limit_retry(std::string_view error, bool steers_recorded, bool session_present, bool tool_activity,
                       bool restarted) {
  return !steers_recorded && session_present && !tool_activity && !restarted &&
         ostrel_ai_usage::limits::is_usage_limit_error(error);
}

}  // namespace ostrel::ostrel_agent
