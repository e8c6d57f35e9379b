// The scripted agent runtime of testing/acp-peer for tests of the agent
// runtime client: a folder of the test's own holding the peer's scenario,
// what it received and the launchers that put it on a search list under the
// runtimes' program names. Test code only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "core/json.h"
#include "testing/temp_folder.h"

namespace ostrel::testing {

class AcpPeer {
 public:
  explicit AcpPeer(std::string_view name = "acp-peer");

  // scenario.json, received.jsonl, raw.txt and grandchild.pid live here.
  const std::filesystem::path& dir() const { return folder_.path(); }
  // The search folder with the launchers "claude-agent-acp", "codex-acp",
  // "cursor-agent", "acp-peer" (the SDK peer under a plain name) and
  // "raw-acp" (the peer of canned lines).
  std::filesystem::path bin() const { return dir() / "bin"; }
  // The launcher the runtime "claude", "codex" or "cursor" is started with;
  // "acp-peer" for any other runtime.
  std::filesystem::path program(std::string_view runtime) const;
  std::filesystem::path raw_program() const { return bin() / "raw-acp"; }

  void scenario(const json::Json& scenario) const;
  // The bytes the raw peer writes after the first line it receives; with
  // `hang` it keeps running afterwards.
  void raw(std::string_view bytes, bool hang = false) const;

  // Every message the peer received, in order.
  std::vector<json::Json> received() const;
  // Those with this method.
  std::vector<json::Json> received(std::string_view method) const;

  // {"env", "argv", "cwd"} of the peer's start.
  json::Json started() const;

  // The pid of the `sleep` the peer started, once it wrote it.
  std::optional<pid_t> grandchild() const;

  // Whether Node.js and the peer's packages are there.
  static bool available();

 private:
  TempFolder folder_;
};

}  // namespace ostrel::testing
