// A helper run against the scripted helper program: the program is installed
// into a data folder's helpers/ with mode 0700, a scenario is written into
// the account folder, and a small JSON-line protocol stands for a helper
// kind (hello, status with account and connected flag, message with seq,
// send_result).
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/crypto.h"
#include "desktop/sources/helper_supervisor/helper_files.h"
#include "desktop/sources/helper_supervisor/helper_lines.h"
#include "desktop/sources/helper_supervisor/supervisor.h"
#include "testing/bin_dir.h"
#include "testing/temp_folder.h"

namespace ostrel::helper_supervisor::testing {

class LineProtocol : public Protocol {
 public:
  std::expected<void, std::string> validate_hello(std::string_view line) override {
    auto event = read_event(line);
    if (!event || (*event)["type"] != "hello") return std::unexpected(std::string("hello"));
    return {};
  }
  std::string opening_line(bool send_permit) override {
    return json::dump(Json{{"type", "open"}, {"send", send_permit}}) + "\n";
  }
  std::expected<std::optional<std::string>, std::string> input_line(const Json& input) override {
    if (input.is_null()) return std::unexpected(std::string("bad input"));
    return std::optional<std::string>(json::dump(Json{{"type", "input"}, {"value", input}}) + "\n");
  }
  bool valid_send(const SendRequest& request) override { return !request.text.empty(); }
  std::expected<Json, std::string> validate_line(std::string_view line) override { return read_event(line); }
  Classified classify(const Json& event) override {
    const std::string type = event["type"];
    if (type == "status") {
      StatusEvent status{event, std::nullopt, std::nullopt};
      if (event.contains("account")) status.account = event["account"].get<std::string>();
      if (event.contains("connected")) status.connected = event["connected"].get<bool>();
      return status;
    }
    if (type == "message") return MessageEvent{event.value("row", Json::object()), event["seq"].get<std::uint64_t>()};
    if (type == "send_result") return SendResult{event["id"], event["state"]};
    return Violation{type};
  }
  std::string account_hash(std::string_view account) override { return crypto::sha256_hex(account); }
};

inline Json hello() { return {{"write", R"({"type":"hello"})"}}; }
inline Json status(const std::string& account, bool connected = true) {
  return {{"write", json::dump(Json{{"type", "status"}, {"account", account}, {"connected", connected}})}};
}
inline Json message(std::uint64_t seq) {
  return {{"write", json::dump(Json{{"type", "message"}, {"seq", seq}, {"row", {{"n", seq}}}})}};
}

struct HelperFolder {
  ostrel::testing::TempFolder root{"helper"};
  fs::path data = root.path() / "data";
  fs::path executable = data / kHelpersFolder / "scripted";
  fs::path account = data / "helper-accounts" / "owner-1";

  HelperFolder() {
    fs::create_directories(executable.parent_path());
    fs::copy_file(::ostrel::testing::bin_dir() / "ostrel-scripted-helper", executable);
    ::chmod(executable.c_str(), 0700);
    fs::create_directories(account);
  }

  // A hello is followed by waiting for the opening line, so that a helper
  // that exits early does so only once the run has written it.
  void scenario(std::vector<Json> steps) const {
    if (!steps.empty() && steps[0] == hello()) steps.insert(steps.begin() + 1, Json{{"wait_input", "open"}});
    std::ofstream(account / "scenario.json", std::ios::trunc) << json::dump(Json(steps));
    fs::remove(account / "helper.log");
  }

  std::vector<std::string> log() const {
    std::ifstream in(account / "helper.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Whether the process the log names still exists.
  bool helper_alive() const {
    auto lines = log();
    if (lines.empty() || !lines[0].starts_with("pid ")) return false;
    return ::kill(std::stoi(lines[0].substr(4)), 0) == 0;
  }

  RunSpec run_spec() const {
    RunSpec run_spec;
    run_spec.limits.tick = std::chrono::milliseconds(10);
    run_spec.limits.stop_grace = std::chrono::milliseconds(300);
    run_spec.limits.reply_deadline = std::chrono::milliseconds(500);
    run_spec.limits.hello = std::chrono::milliseconds(500);
    run_spec.limits.write = std::chrono::milliseconds(500);
    run_spec.limits.stop_write = std::chrono::milliseconds(200);
    run_spec.limits.exit_wait = std::chrono::milliseconds(500);
    run_spec.executable = executable;
    run_spec.account_dir = account;
    run_spec.owner_key = "owner-1";
    return run_spec;
  }
};

}  // namespace ostrel::helper_supervisor::testing
