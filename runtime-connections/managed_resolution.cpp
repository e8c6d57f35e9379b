#include "runtime-connections/managed_resolution.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "runtime-connections/managed_root.h"

namespace ostrel::runtimes {

namespace fs = std::filesystem;

std::string_view to_string(ConnectionSource source) {
  switch (source) {
    case ConnectionSource::Ostrel: return "ostrel";
    case ConnectionSource::Path: return "path";
    case ConnectionSource::Buzz: return "buzz";
  }
  return "path";
}

}  // namespace ostrel::runtimes

namespace ostrel::runtimes::managed {

namespace {

constexpr char kBuzzToolFolder[] = "Library/Application Support/Buzz/node-tools/bin";

std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

std::optional<fs::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  return fs::path(home);
}

}  // namespace

std::optional<fs::path> managed_adapter(const fs::path& root, std::string_view runtime_id, std::string_view processor) {
  auto c = connection(runtime_id);
  if (!c) return std::nullopt;
  if (!managed_node(root, processor)) return std::nullopt;
  Layout layout(root);
  auto stamp = read_whole(layout.stamp(c->id));
  if (!stamp || *stamp != stamp_text(*c)) return std::nullopt;
  fs::path program = layout.adapter(*c);
  if (!executable(program)) return std::nullopt;
  return program;
}

std::optional<ResolvedAdapter> resolve_adapter_in(std::string_view runtime_id, const std::optional<fs::path>& root,
                                                  const Folders& folders, const std::optional<fs::path>& home,
                                                  std::string_view processor) {
  auto c = connection(runtime_id);
  if (!c) return std::nullopt;
  if (root) {
    if (auto program = managed_adapter(*root, runtime_id, processor)) return ResolvedAdapter{*program, ConnectionSource::Ostrel};
  }
  if (auto program = resolve(c->bin_name, folders)) return ResolvedAdapter{*program, ConnectionSource::Path};
  if (home) {
    if (auto program = resolve(c->bin_name, {*home / kBuzzToolFolder})) return ResolvedAdapter{*program, ConnectionSource::Buzz};
  }
  return std::nullopt;
}

std::optional<ResolvedAdapter> resolve_adapter(std::string_view runtime_id, const Folders& folders) {
  return resolve_adapter_in(runtime_id, root(), folders, home_folder(), kProcessor);
}

std::vector<std::string> bundled_cli_args(std::string_view runtime_id, const std::vector<std::string>& args) {
  std::vector<std::string> out;
  if (runtime_id == "claude") out.push_back("--cli");
  if (runtime_id == "codex") out.push_back("cli");
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

std::optional<fs::path> bundled_cli_path(std::string_view runtime_id, std::string_view processor) {
  std::string arch, target;
  if (processor == "x86_64") {
    arch = "x64";
    target = "x86_64-unknown-linux-musl";
  } else if (processor == "aarch64") {
    arch = "arm64";
    target = "aarch64-unknown-linux-musl";
  } else {
    return std::nullopt;
  }
  if (runtime_id == "claude") return fs::path("node_modules/@anthropic-ai/claude-agent-sdk-linux-" + arch + "/claude");
  if (runtime_id == "codex") {
    return fs::path("node_modules/@openai/codex-linux-" + arch + "/vendor/" + target + "/bin/codex");
  }
  return std::nullopt;
}

std::optional<fs::path> managed_provider_cli(const fs::path& root, std::string_view runtime_id,
                                             std::string_view processor) {
  if (!managed_adapter(root, runtime_id, processor)) return std::nullopt;
  auto relative = bundled_cli_path(runtime_id, processor);
  if (!relative) return std::nullopt;
  fs::path candidate = Layout(root).connection_dir(runtime_id) / *relative;
  if (!executable(candidate)) return std::nullopt;
  return candidate;
}

std::optional<fs::path> provider_cli_in(std::string_view runtime_id, const std::optional<fs::path>& root,
                                        const Folders& folders, std::string_view processor) {
  if (runtime_id != "claude" && runtime_id != "codex") return std::nullopt;
  if (root) {
    if (auto cli = managed_provider_cli(*root, runtime_id, processor)) return cli;
  }
  return resolve(runtime_id, folders);
}

std::optional<fs::path> provider_cli(std::string_view runtime_id, const Folders& folders) {
  return provider_cli_in(runtime_id, root(), folders, kProcessor);
}

std::expected<fs::path, std::string> adapter_binary(std::string_view runtime_id) {
  Folders folders = search_paths();
  if (runtime_id == "cursor") {
    if (auto program = resolve("cursor-agent", folders)) return *program;
    return std::unexpected(std::string(kInstallCursorText));
  }
  auto adapter = resolve_adapter(runtime_id == "codex" ? "codex" : "claude", folders);
  if (!adapter) return std::unexpected(std::string(kInstallConnectionFirstText));
  return adapter->program;
}

}  // namespace ostrel::runtimes::managed
