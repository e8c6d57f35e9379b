// The pieces the installer tests share: a managed root in a fresh folder,
// the distribution server and the registry on 127.0.0.1, and the reports
// an installation gives.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/assistant/runtime_install/installer.h"
#include "testing/fake_file_server.h"
#include "testing/install_fixtures.h"
#include "testing/temp_folder.h"

namespace ostrel::runtime_install::test {

namespace fs = std::filesystem;

struct Reported {
  std::string stage;
  std::optional<double> fraction;
  std::string message;
};

struct InstallSetup {
  testing::TempFolder folder{"assistant-install"};
  testing::FakeFileServer dist, registry;
  fs::path root = folder.path() / "data" / "assistant-runtime";
  InstallSettings settings;
  std::mutex lock;
  std::vector<Reported> reports;

  InstallSetup() {
    settings.node_distribution = dist.address();
    settings.npm_registry = registry.address() + "/";
  }

  std::expected<void, std::string> run(const ManagedConnection& connection) {
    {
      std::lock_guard guard(lock);
      reports.clear();
    }
    return install(root, connection, settings, [this](std::string_view stage, std::optional<double> f, const std::string& m) {
      std::lock_guard guard(lock);
      reports.push_back({std::string(stage), f, m});
    });
  }

  std::vector<std::string> stages() {
    std::lock_guard guard(lock);
    std::vector<std::string> out;
    for (const auto& r : reports) {
      if (out.empty() || out.back() != r.stage) out.push_back(r.stage);
    }
    return out;
  }

  // The entries of a folder under the root, by name.
  std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root / folder, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace ostrel::runtime_install::test
