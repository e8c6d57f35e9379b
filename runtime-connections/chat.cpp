#include "runtime-connections/chat.h"

#include <algorithm>
#include <iterator>
#include <thread>

#include "core/bytes.h"
#include "core/json.h"
#include "runtime-connections/json_fields.h"
#include "runtime-connections/loopback_http.h"
#include "runtime-connections/managed_resolution.h"
#include "runtime-connections/runtime_catalogue.h"

namespace ostrel::runtimes::chat {

namespace {

using process::Clock;

constexpr std::string_view kClaudeArguments[] = {
    "--print",
    "--output-format",
    "json",
    "--tools",
    "",
    "--strict-mcp-config",
    "--mcp-config",
    R"({"mcpServers":{}})",
    "--no-session-persistence",
    "--no-chrome",
    "--disable-slash-commands",
    "--setting-sources",
    "",
    "--settings",
    R"({"disableAllHooks":true,"autoMemoryEnabled":false,"claudeMdExcludes":["**"]})",
};

constexpr std::string_view kCodexArguments[] = {
    "exec", "--ephemeral", "--ignore-user-config", "--ignore-rules", "--skip-git-repo-check",
    "--sandbox", "read-only", "--json", "--color", "never",
};

constexpr std::string_view kCodexDisabledFeatures[] = {
    "shell_tool", "unified_exec", "apps", "plugins", "view_image", "image_generation", "browser_use",
    "computer_use", "code_mode_host", "multi_agent", "multi_agent_v2", "skill_search",
    "skill_mcp_dependency_install", "tool_suggest",
};

constexpr std::string_view kCodexSettings[] = {
    R"(web_search="disabled")", "agents.enabled=false", "project_doc_max_bytes=0", "apps._default.enabled=false",
    "mcp_servers={}",
};

constexpr std::string_view kCliVariables[] = {"HOME", "USER", "LOGNAME", "TMPDIR", "LANG", "SHELL",
                                              "CODEX_HOME", "CLAUDE_CONFIG_DIR", "XDG_CONFIG_HOME"};

constexpr std::string_view kRateLimitAnswers[] = {
    "exceeded retry limit, last status: 429 too many requests",
    "429 too many requests",
};

constexpr std::string_view kCodexToolItems[] = {"web_search", "file_change", "mcp_tool_call", "command_execution"};

bool valid_model(std::string_view model) {
  if (model.empty() || model.size() > kMaxModelBytes) return false;
  return std::all_of(model.begin(), model.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '/' || c == '_';
  });
}

std::expected<std::string, std::string> failure(const char* text) { return std::unexpected(std::string(text)); }

std::expected<std::string, std::string> check_answer(std::string answer) {
  if (local::trim_white_space(answer).empty()) return failure(kNoAnswerText);
  if (auto limited = rate_limit_failure(answer)) return std::unexpected(*limited);
  return answer;
}

std::expected<std::string, std::string> parse_codex(std::string_view output) {
  std::string answer;
  while (!output.empty()) {
    auto end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    if (line.empty()) continue;
    auto value = json::parse_strict(line);
    if (!value) return failure(kInvalidResponseText);
    auto type = text_at(*value, "type");
    if (type == "error" || type == "turn.failed") return failure(kRuntimeErrorText);
    if (type != "item.completed") continue;
    auto item = value->find("item");
    if (item == value->end()) continue;
    auto item_type = text_at(*item, "type");
    if (!item_type) continue;
    if (std::find(std::begin(kCodexToolItems), std::end(kCodexToolItems), *item_type) != std::end(kCodexToolItems)) {
      return failure(kToolsUnsupportedText);
    }
    if (*item_type == "agent_message") answer = text_at(*item, "text").value_or("");
  }
  return check_answer(std::move(answer));
}

std::expected<std::string, std::string> parse_claude(std::string_view output) {
  auto value = json::parse_strict(output);
  if (!value) return failure(kInvalidResponseText);
  if (value->is_object()) {
    auto is_error = value->find("is_error");
    if (is_error != value->end() && is_error->is_boolean() && is_error->get<bool>()) return failure(kRuntimeErrorText);
  }
  return check_answer(text_at(*value, "result").value_or(""));
}

bool cancelled(const RunOptions& options) {
  return options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed);
}

}  // namespace

std::expected<std::vector<std::string>, std::string> arguments(std::string_view runtime_id,
                                                               std::optional<std::string_view> model) {
  std::vector<std::string> args;
  if (runtime_id == "claude") {
    args.assign(std::begin(kClaudeArguments), std::end(kClaudeArguments));
  } else if (runtime_id == "codex") {
    args.assign(std::begin(kCodexArguments), std::end(kCodexArguments));
    for (auto feature : kCodexDisabledFeatures) {
      args.emplace_back("--disable");
      args.emplace_back(feature);
    }
    args.emplace_back("--enable");
    args.emplace_back("skip_host_skill_discovery");
    for (auto setting : kCodexSettings) {
      args.emplace_back("-c");
      args.emplace_back(setting);
    }
  } else {
    return std::unexpected(std::string(kNoAdapterText));
  }
  if (model) {
    if (!valid_model(*model)) return std::unexpected(std::string(kInvalidModelText));
    args.emplace_back("--model");
    args.emplace_back(*model);
  }
  if (runtime_id == "codex") args.emplace_back("-");
  return args;
}

std::expected<std::string, std::string> parse_response(std::string_view runtime_id, std::string_view output) {
  return runtime_id == "codex" ? parse_codex(output) : parse_claude(output);
}

std::optional<std::string> rate_limit_failure(std::string_view text) {
  std::string lowered(local::trim_white_space(text));
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (auto answer : kRateLimitAnswers) {
    if (lowered == answer) return std::string(kRateLimitedText);
  }
  return std::nullopt;
}

void terminate(process::Child& child) { child.kill_group(); }

std::vector<std::string> environment(const Folders& folders) {
  auto env = probe_environment({std::begin(kCliVariables), std::end(kCliVariables)}, folders);
  env.emplace_back("CLAUDE_CODE_SKIP_PROMPT_HISTORY=1");
  return env;
}

std::expected<std::string, std::string> run(std::string_view runtime_id, std::string prompt,
                                            std::optional<std::string_view> model, const RunOptions& options) {
  return run_in(search_paths(), runtime_id, std::move(prompt), model, options);
}

std::expected<std::string, std::string> run_in(const Folders& folders, std::string_view runtime_id, std::string prompt,
                                               std::optional<std::string_view> model, const RunOptions& options) {
  struct Wiped {
    std::string& text;
    ~Wiped() { wipe(text); }
  } wiped{prompt};

  auto args = arguments(runtime_id, model);
  if (!args) return std::unexpected(args.error());
  auto program = managed::provider_cli(runtime_id, folders);
  if (!program) return failure(kNotInstalledText);
  if (prompt.empty() || prompt.size() > kMaxPromptBytes) return failure(kPromptSizeText);

  process::SpawnOptions spawn;
  spawn.argv.push_back(program->string());
  spawn.argv.insert(spawn.argv.end(), args->begin(), args->end());
  spawn.environment = environment(folders);
  spawn.working_directory = options.cwd.string();
  spawn.discard_stderr = true;
  spawn.new_process_group = true;
  auto child = process::Child::spawn(spawn);
  if (!child) return failure(kStartFailedText);

  // The prompt goes in while the output comes out, so a CLI that answers
  // before it has read everything never blocks on a full pipe; the output is
  // read to its end, keeping one byte beyond the limit to tell it was over.
  process::Exchange io{.input = prompt, .output = {}, .output_limit = kMaxOutputBytes + 1};
  std::optional<const char*> outcome;
  auto start = Clock::now();
  bool stop = cancelled(options);
  while (!stop) {
    auto elapsed = Clock::now() - start;
    if (elapsed > options.timeout) {
      terminate(*child);
      outcome = kTimedOutText;
      break;
    }
    if (child->exchanging()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(options.timeout - elapsed);
      child->exchange(io, std::min(kPollInterval, left));
      stop = cancelled(options);
      continue;
    }
    auto ended = child->try_wait();
    if (!ended) {
      terminate(*child);
      outcome = kStatusUnavailableText;
      break;
    }
    if (!*ended) {
      std::this_thread::sleep_for(kPollInterval);
      stop = cancelled(options);
      continue;
    }
    if (**ended != 0) outcome = kCouldNotFinishText;
    break;
  }
  if (stop) {
    terminate(*child);
    outcome = kCancelledText;
  }

  if (outcome) return failure(*outcome);
  if (io.output_failed) return failure(kOutputUnavailableText);
  if (io.output.size() > kMaxOutputBytes) return failure(kOutputLimitText);
  return parse_response(runtime_id, io.output.text());
}

}  // namespace ostrel::runtimes::chat
