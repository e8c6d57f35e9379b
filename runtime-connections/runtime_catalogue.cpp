#include "runtime-connections/runtime_catalogue.h"

#include <cstdlib>
#include <thread>

#include "core/process.h"
#include "runtime-connections/limits.h"
#include "runtime-connections/managed_resolution.h"

namespace ostrel::runtimes {

const std::array<Runtime, 7> RUNTIMES = {{
    {"buzz-agent", "Buzz Agent", "buzz-agent", {}, {}, "https://github.com/block/buzz", "Provider configuration"},
    {"goose", "Goose", "goose", {"configure"}, {}, "https://block.github.io/docs/getting-started/providers/",
     "Provider configuration"},
    {"claude", "Claude Code", "claude", {"auth", "login"}, {"auth", "status"}, "https://code.claude.com/docs/en/setup",
     "Anthropic sign-in"},
    {"codex", "Codex", "codex", {"login"}, {"login", "status"}, "https://developers.openai.com/docs/auth",
     "OpenAI sign-in"},
    {"cursor", "Cursor", "cursor-agent", {"login"}, {"status"}, "https://cursor.com/docs/cli/overview",
     "Cursor sign-in"},
    {"hermes", "Hermes Agent", "hermes", {"setup", "--portal"}, {},
     "https://hermes-agent.nousresearch.com/docs/getting-started/installation", "Nous/provider setup"},
    {"openclaw", "OpenClaw", "openclaw", {"configure"}, {}, "https://docs.openclaw.ai/cli/configure",
     "Provider/Gateway configuration"},
}};

namespace {

std::vector<std::string> strings(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

constexpr std::string_view kProbeVariables[] = {"HOME", "USER", "LOGNAME", "TMPDIR", "LANG", "SHELL",
                                                "XDG_CONFIG_HOME", "CODEX_HOME", "CLAUDE_CONFIG_DIR"};

}  // namespace

std::expected<const Runtime*, std::string> runtime(std::string_view id) {
  for (const auto& r : RUNTIMES) {
    if (r.id == id) return &r;
  }
  return std::unexpected(std::string(kUnknownRuntimeText));
}

std::string_view to_string(AuthStatus status) {
  switch (status) {
    case AuthStatus::SignedIn: return "signed_in";
    case AuthStatus::SignInNeeded: return "sign_in_needed";
    case AuthStatus::Unverified: return "unverified";
    case AuthStatus::CheckFailed: return "check_failed";
    case AuthStatus::NotInstalled: return "not_installed";
  }
  return "check_failed";
}

std::optional<ProviderCli> provider_cli(const Runtime& r, const Folders& folders,
                                        const std::optional<std::filesystem::path>& adapter) {
  if (auto program = resolve(r.binary, folders)) {
    return ProviderCli{*program, strings(r.status_args), strings(r.setup_args)};
  }
  if (adapter && (r.id == "claude" || r.id == "codex")) {
    return ProviderCli{*adapter, managed::bundled_cli_args(r.id, strings(r.status_args)),
                       managed::bundled_cli_args(r.id, strings(r.setup_args))};
  }
  return std::nullopt;
}

std::vector<std::string> probe_environment(const std::vector<std::string_view>& names, const Folders& folders) {
  std::vector<std::string> environment;
  for (auto name : names) {
    std::string key(name);
    if (const char* value = std::getenv(key.c_str())) environment.push_back(key + "=" + value);
  }
  if (auto path = join_path(folders)) environment.push_back("PATH=" + *path);
  return environment;
}

AuthStatus auth_status(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const Folders& folders, std::chrono::milliseconds limit) {
  if (args.empty()) return AuthStatus::Unverified;
  process::SpawnOptions options;
  options.argv.push_back(program.string());
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.environment = probe_environment({std::begin(kProbeVariables), std::end(kProbeVariables)}, folders);
  options.new_process_group = true;
  options.discard_stdout = true;
  options.discard_stderr = true;
  auto child = process::Child::spawn(options);
  if (!child) return AuthStatus::CheckFailed;
  child->close_stdin();

  const auto poll = limits().poll;
  const auto started = process::Clock::now();
  while (true) {
    auto ended = child->try_wait();
    if (!ended) {
      child->kill();
      return AuthStatus::CheckFailed;
    }
    if (*ended) {
      // A killed child reads as 128 + its signal, never 0 or 1.
      if (**ended == 0) return AuthStatus::SignedIn;
      if (**ended == 1) return AuthStatus::SignInNeeded;
      return AuthStatus::CheckFailed;
    }
    if (process::Clock::now() - started >= limit) {
      // Whatever the command started goes with it.
      child->kill_group();
      return AuthStatus::CheckFailed;
    }
    std::this_thread::sleep_for(poll);
  }
}

std::string quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

}  // namespace ostrel::runtimes
