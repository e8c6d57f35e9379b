// The hosted connectors of the Claude and Codex runtimes as the interface
// and the turns see them: one discovery per runtime, kept for 15 minutes.
//
// `hosted_report` answers from the kept discovery while it is fresh and the
// caller did not ask for a refresh; otherwise it asks the runtime (in the
// "agent-connectors" folder of the application data folder), gives up after
// 45 seconds, and keeps only a successful discovery. The lock is held only
// to look up and to store, never while a runtime is asked, so two reports
// may ask at once and the later success stays.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "desktop/app/app_handle.h"
#include "desktop/assistant/agent/hosted_connectors_state.h"
#include "runtime-connections/acp/connector_discovery.h"
#include "runtime-connections/hosted.h"

namespace ostrel::ostrel_agent {

inline constexpr char kConnectorFolder[] = "agent-connectors";
inline constexpr char kAppDataUnavailableText[] = "App data unavailable";
inline constexpr char kConnectorFolderText[] = "Could not prepare the connector check";
inline constexpr char kSlowReportText[] = "Your assistant took too long to list connectors. Try again.";

// What a runtime check runs with: the runtime's program and its working
// folder `folder` in the application data folder, made when missing
// (`failure` when it cannot be).
struct CheckSetup {
  std::filesystem::path program;
  std::filesystem::path folder;
};
std::expected<CheckSetup, std::string> check_setup(std::string_view runtime,
                                                   const std::optional<std::filesystem::path>& data_dir,
                                                   std::string_view folder, std::string_view failure);

struct ReportLimits {
  std::chrono::milliseconds discovery{45'000};  // one discovery, start to end
  std::chrono::seconds fresh{900};              // how long a kept discovery is served
  runtimes::acp::DiscoveryLimits runtime;
};

// The hosted connectors of `runtime` ("claude" or "codex"), or the failure
// text of the program lookup, the folder or the discovery.
boost::asio::awaitable<std::expected<runtimes::hosted::Discovery, std::string>> hosted_report(
    const app::AppHandle& app, std::string runtime, bool refresh, ReportLimits limits = {});

}  // namespace ostrel::ostrel_agent
