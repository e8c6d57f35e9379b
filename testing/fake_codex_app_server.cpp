// ostrel-fake-codex: stands in for the Codex adapter started as its app
// server ("cli app-server ..."): reads one JSON request or notification per
// line on standard input and answers from a script. It is started with a
// cleared environment in its working folder, so it reads the script from
// "scenario.json" there:
//
//   {"grandchild": true,             start "sleep 600" in its process group (off
//                                    its pipes) and write its pid to "grandchild.pid"
//    "answers": {"<method>": [step, ...]},   written when that method arrives
//    "end": "exit" | "hang"}         at the end of input (default "exit")
//
// A step is {"raw": text} (the text and a line feed), {"text": text} (the
// text alone), {"json": value} (its
// compact form and a line feed), {"json": value, "bytes": n} (the compact
// form padded with spaces to n bytes, line feed included), {"hang": true}
// (never answer again) or {"exit": status}. It writes its arguments to
// "argv.json", the names of its environment variables and PATH to
// "environment.json", its pid to "server.pid", and appends each line it
// receives to "received.jsonl". Test code only.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/json.h"

extern char** environ;

namespace {

using ostrel::json::Json;

void emit(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

[[noreturn]] void hang() {
  for (;;) ::pause();
}

void write_json(const char* name, const Json& value) { std::ofstream(name) << ostrel::json::dump(value) << "\n"; }

void start_grandchild() {
  pid_t pid = ::fork();
  if (pid == 0) {
    // Off the server's pipes, so that the server's own exit ends its output.
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::ofstream("grandchild.pid") << pid << "\n";
}

void run_step(const Json& step) {
  if (step.contains("raw")) {
    emit(step["raw"].get<std::string>() + "\n");
  } else if (step.contains("text")) {
    emit(step["text"].get<std::string>());
  } else if (step.contains("json")) {
    std::string line = ostrel::json::dump(step["json"]);
    if (step.contains("bytes")) {
      auto bytes = step["bytes"].get<std::size_t>();
      if (line.size() + 1 < bytes) line.append(bytes - 1 - line.size(), ' ');
    }
    emit(line + "\n");
  } else if (step.contains("hang")) {
    hang();
  } else if (step.contains("exit")) {
    std::exit(step["exit"].get<int>());
  }
}

}  // namespace

int main(int argc, char** argv) {
  Json args = Json::array();
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  write_json("argv.json", args);
  Json environment = Json::object();
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    auto equals = text.find('=');
    std::string name = text.substr(0, equals);
    environment[name] = name == "PATH" && equals != std::string::npos ? Json(text.substr(equals + 1)) : Json(true);
  }
  write_json("environment.json", environment);
  std::ofstream("server.pid") << ::getpid() << "\n";

  std::ifstream file("scenario.json");
  std::stringstream text;
  text << file.rdbuf();
  auto scenario = ostrel::json::parse_strict(text.str());
  if (!scenario || !scenario->is_object()) return 3;
  if (scenario->value("grandchild", false)) start_grandchild();
  const Json answers = scenario->value("answers", Json::object());

  std::string line;
  while (std::getline(std::cin, line)) {
    std::ofstream("received.jsonl", std::ios::app) << line << "\n";
    auto message = ostrel::json::parse_strict(line);
    if (!message || !message->is_object() || !message->contains("method")) continue;
    auto method = (*message)["method"].get<std::string>();
    if (!answers.contains(method)) continue;
    for (const auto& step : answers[method]) run_step(step);
  }
  if (scenario->value("end", std::string("exit")) == "hang") hang();
  return 0;
}
