#include "runtime-connections/runtime_setup.h"

#include "runtime-connections/managed_resolution.h"
#include "runtime-connections/runtime_catalogue.h"
#include "runtime-connections/text_bytes.h"

namespace ostrel::runtimes {

std::expected<std::string, std::string> setup_script_with(std::string_view runtime_id, const Folders& folders,
                                                          const std::optional<std::filesystem::path>& adapter) {
  auto found = runtime(runtime_id);
  if (!found) return std::unexpected(found.error());
  const Runtime& r = **found;
  if (r.setup_args.empty()) return std::unexpected(std::string(kUseSetupGuideText));
  auto cli = provider_cli(r, folders, adapter);
  if (!cli) return std::unexpected(std::string(kRuntimeCliMissingText));
  const std::string& program = cli->program.native();
  if (!valid_utf8(program)) return std::unexpected(std::string(kRuntimePathNotUnicodeText));
  auto path = join_path(folders);
  if (!path) return std::unexpected(std::string(kInvalidSearchPathText));
  if (!valid_utf8(*path)) return std::unexpected(std::string(kSearchPathNotUnicodeText));

  std::string script = "#!/bin/sh\n";
  script += "# Ostrel: provider-owned sign-in. No credentials are returned to Ostrel.\n";
  script += "export PATH=" + quote(*path) + "\n";
  script += "exec " + quote(program);
  for (const auto& arg : cli->setup_args) script += " " + quote(arg);
  script += "\n";
  return script;
}

std::expected<std::string, std::string> setup_script(std::string_view runtime_id, const Folders& folders) {
  auto adapter = managed::resolve_adapter(runtime_id, folders);
  return setup_script_with(runtime_id, folders, adapter ? std::optional(adapter->program) : std::nullopt);
}

}  // namespace ostrel::runtimes
