// A stand-in for signal-cli that answers the command lines the Signal link
// runs (listAccounts, link, receive, send), one run each. What a run does is
// scripted by `fake-signal-cli.json` in the data directory given after
// `--data-dir`, one entry per subcommand:
//
//   "stdout": text written first; "fill": that many bytes of 'a' after it;
//   "repeat": {"line": text, "count": n} writes the line n times;
//   "stderr": text; "pause_ms": a wait after the output (a phone that takes
//   its time to scan); "hang": never ends by itself; "grandchild": leaves a
//   process of its own group behind; "exit": the exit status (0 unless given).
//
// Every run appends one JSON line to `fake-signal-cli.log` in the same
// directory: its argv, its whole environment, its standard input (read to
// the end for `send` only, which takes the message from there), its pid and
// the pid of a grandchild it started.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/json.h"

extern char** environ;

namespace {

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using ostrel::json::Json;
  std::vector<std::string> args(argv, argv + argc);
  std::string data_dir;
  std::string subcommand;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--data-dir" && i + 1 < args.size()) data_dir = args[++i];
    else if (args[i] == "listAccounts" || args[i] == "link" || args[i] == "receive" || args[i] == "send") {
      if (subcommand.empty()) subcommand = args[i];
    }
  }
  if (data_dir.empty() || subcommand.empty()) return 2;

  Json script = Json::object();
  {
    std::ifstream in(data_dir + "/fake-signal-cli.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!text.empty()) script = Json::parse(text).value(subcommand, Json::object());
  }

  std::string input;
  if (subcommand == "send") input.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());

  pid_t grandchild = 0;
  if (script.value("grandchild", false)) {
    grandchild = ::fork();
    if (grandchild == 0) {
      for (;;) ::pause();
    }
  }

  Json environment = Json::array();
  for (char** e = environ; *e != nullptr; ++e) environment.push_back(*e);
  Json record = {{"argv", Json(std::vector<std::string>(args.begin() + 1, args.end()))},
                 {"env", environment},
                 {"stdin", input},
                 {"pid", ::getpid()},
                 {"grandchild", grandchild}};
  {
    std::ofstream log(data_dir + "/fake-signal-cli.log", std::ios::app);
    log << record.dump() << "\n";
  }

  std::string out = script.value("stdout", std::string());
  out.append(script.value("fill", std::size_t{0}), 'a');
  if (script.contains("repeat")) {
    std::string line = script["repeat"].value("line", std::string());
    for (int i = 0; i < script["repeat"].value("count", 0); ++i) out += line;
  }
  write_all(1, out);
  write_all(2, script.value("stderr", std::string()));
  if (int pause_ms = script.value("pause_ms", 0); pause_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
  }
  if (script.value("hang", false)) {
    for (;;) ::pause();
  }
  return script.value("exit", 0);
}
