#include "runtime-connections/runtime_discovery.h"

#include <cstdlib>

#include "runtime-connections/cursor.h"
#include "runtime-connections/limits.h"
#include "runtime-connections/managed_root.h"
#include "runtime-connections/text_bytes.h"

namespace ostrel::runtimes {

namespace {

template <typename Words>
std::string join_words(std::string first, const Words& rest) {
  for (const auto& word : rest) {
    first += ' ';
    first += word;
  }
  return first;
}

RuntimeStatus discover_one(const Runtime& r, const Folders& folders) {
  RuntimeStatus status;
  status.id = r.id;
  status.label = r.label;
  status.docs_url = r.docs_url;
  status.connection = r.connection_label;

  const bool has_adapter = managed::connection(r.id).has_value();
  std::optional<ResolvedAdapter> adapter;
  if (has_adapter) adapter = managed::resolve_adapter(r.id, folders);

  auto cli = provider_cli(r, folders, adapter ? std::optional(adapter->program) : std::nullopt);
  status.installed = cli.has_value();
  if (!cli) {
    status.auth = AuthStatus::NotInstalled;
  } else if (r.id == "cursor") {
    status.auth = cursor::auth_status(cli->program, folders, {.status_time = limits().status_probe});
    // The sign-in check runs outside the sandbox that every turn needs.
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') status.problem = cursor::sandbox_problem(home);
    if (status.problem) status.auth = AuthStatus::CheckFailed;
  } else {
    status.auth = auth_status(cli->program, cli->status_args, folders, limits().status_probe);
  }

  if (cli && !resolve(r.binary, folders)) {
    // The command line is the one the adapter carries.
    status.setup_command = join_words(quote(lossy_utf8(cli->program.native())), cli->setup_args);
  } else {
    status.setup_command = join_words(std::string(r.binary), r.setup_args);
  }
  status.setup_available = status.installed && !r.setup_args.empty();

  if (has_adapter) {
    status.connection_installed = adapter.has_value();
    if (adapter) status.connection_source = adapter->source;
    status.install_available = !adapter || adapter->source != ConnectionSource::Ostrel;
  }
  return status;
}

}  // namespace

std::vector<RuntimeStatus> discover(const Folders& folders) {
  std::vector<RuntimeStatus> out;
  for (const auto& r : RUNTIMES) out.push_back(discover_one(r, folders));
  return out;
}

json::Json to_json(const RuntimeStatus& s) {
  json::Json j = json::Json::object();
  j["id"] = s.id;
  j["label"] = s.label;
  j["installed"] = s.installed;
  j["auth"] = std::string(to_string(s.auth));
  j["setupAvailable"] = s.setup_available;
  j["setupCommand"] = s.setup_command;
  j["docsUrl"] = s.docs_url;
  j["connection"] = s.connection;
  j["connectionInstalled"] = s.connection_installed ? json::Json(*s.connection_installed) : json::Json(nullptr);
  j["connectionSource"] =
      s.connection_source ? json::Json(std::string(to_string(*s.connection_source))) : json::Json(nullptr);
  j["installAvailable"] = s.install_available;
  j["problem"] = s.problem ? json::Json(*s.problem) : json::Json(nullptr);
  return j;
}

json::Json to_json(const std::vector<RuntimeStatus>& statuses) {
  json::Json out = json::Json::array();
  for (const auto& s : statuses) out.push_back(to_json(s));
  return out;
}

}  // namespace ostrel::runtimes
