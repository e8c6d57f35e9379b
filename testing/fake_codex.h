// Driving ostrel-fake-codex, the stand-in for the Codex adapter's app
// server: its program, its script and what it recorded. Test code only.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/types.h>

#include "core/json.h"
#include "testing/bin_dir.h"

namespace ostrel::testing {

namespace fake_codex {

inline std::filesystem::path program() {
  return ::ostrel::testing::bin_dir() / "ostrel-fake-codex";
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The script of a server started in `folder`.
inline void script(const std::filesystem::path& folder, const json::Json& scenario) {
  std::ofstream(folder / "scenario.json") << json::dump(scenario);
}

// A step writing `value` as one line.
inline json::Json line(json::Json value) { return {{"json", std::move(value)}}; }

// The usual answers: `initialize` answered, then `app/installed` with `apps`.
inline json::Json answering(const std::vector<json::Json>& apps) {
  return {{"answers",
           {{"initialize", {line({{"id", 1}, {"result", json::Json::object()}})}},
            {"app/installed", {line({{"id", 2}, {"result", {{"apps", json::Json(apps)}}}})}}}}};
}

// One installed app as the app server lists it.
inline json::Json app(const std::string& id, const std::string& name) {
  return {{"id", id}, {"runtimeName", name}, {"enabled", true}, {"callable", true}};
}

// The lines the server received, in order.
inline std::vector<std::string> received(const std::filesystem::path& folder) {
  std::vector<std::string> lines;
  std::istringstream in(read_text(folder / "received.jsonl"));
  for (std::string l; std::getline(in, l);) lines.push_back(l + "\n");
  return lines;
}

// The pid (and process group) of the server started in `folder`; -1 when none started.
inline pid_t server_pid(const std::filesystem::path& folder) {
  std::string text = read_text(folder / "server.pid");
  return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

}  // namespace fake_codex

}  // namespace ostrel::testing
