// Stand-ins for the agent runtimes' programs: small shell scripts in a
// test's own home folder (its .local/bin, the Buzz application's tool
// folder) and, on request, the program's own managed install of an adapter
// with its Node.js link and stamp. Test code only.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <signal.h>

#include "runtime-connections/managed_root.h"
#include "testing/temp_folder.h"

namespace ostrel::testing {

class FakeRuntimes {
 public:
  explicit FakeRuntimes(std::string_view name = "runtimes") : folder_(name) {
    std::filesystem::create_directories(bin());
  }

  const std::filesystem::path& root() const { return folder_.path(); }
  std::filesystem::path home() const { return root() / "home"; }
  std::filesystem::path bin() const { return home() / ".local" / "bin"; }
  std::filesystem::path buzz() const { return home() / "Library/Application Support/Buzz/node-tools/bin"; }

  // An executable "#!/bin/sh" script with `body` as its lines.
  static std::filesystem::path program(const std::filesystem::path& folder, std::string_view name,
                                       std::string_view body) {
    std::filesystem::create_directories(folder);
    std::filesystem::path p = folder / std::string(name);
    std::filesystem::remove(p);
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    return p;
  }

  // The managed Node.js under `managed_root`, linked from bin/node.
  static void managed_node(const std::filesystem::path& managed_root) {
    runtimes::managed::Layout layout(managed_root);
    auto archive = *runtimes::managed::node_archive(runtimes::managed::kProcessor);
    program(layout.node_binary(archive).parent_path(), "node", "echo v24.22.1");
    std::filesystem::create_directories(layout.bin_dir());
    std::filesystem::remove(layout.node_link());
    std::filesystem::create_symlink(layout.node_binary(archive), layout.node_link());
  }

  // A finished managed connection of "claude" or "codex": Node.js, the
  // adapter program with `body`, and the stamp (`stamp_suffix` appended to
  // spoil it). Gives the adapter's path.
  static std::filesystem::path managed_adapter(const std::filesystem::path& managed_root, std::string_view id,
                                               std::string_view body, std::string_view stamp_suffix = "") {
    managed_node(managed_root);
    runtimes::managed::Layout layout(managed_root);
    auto connection = *runtimes::managed::connection(id);
    std::filesystem::path adapter = layout.adapter(connection);
    program(adapter.parent_path(), connection.bin_name, body);
    std::ofstream(layout.stamp(id), std::ios::binary | std::ios::trunc)
        << runtimes::managed::stamp_text(connection) << stamp_suffix;
    return adapter;
  }

  // Whether a process has ended; one that ended but that its new parent
  // has not reaped yet counts as ended.
  static bool ended(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    return close != std::string::npos && text.substr(close + 2, 1) == "Z";
  }

 private:
  TempFolder folder_;
};

}  // namespace ostrel::testing
