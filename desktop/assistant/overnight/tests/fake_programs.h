// Stand-ins for systemctl, systemd-inhibit and pkexec: shell scripts that
// log each call's arguments as one line. The systemctl stand-in fails a call
// that names a word for which a file "fail-<word>" exists beside it; the
// systemd-inhibit stand-in notes its process id and then waits to be ended;
// the pkexec stand-in answers as a dismissed (126) or refused (127) prompt
// when a file "dismiss" or "refuse" exists beside it, and otherwise runs
// its command against a root of the test, with a systemctl stand-in in that
// root's /usr/bin.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace ostrel::overnight::testing {

namespace fs = std::filesystem;

inline fs::path write_script(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
  return path;
}

inline fs::path fake_systemctl(const fs::path& dir) {
  return write_script(dir / "systemctl",
                      "printf '%s\\n' \"$*\" >> '" + (dir / "systemctl.log").string() + "'\n"
                      "for word in \"$@\"; do\n"
                      "  if [ -f '" + dir.string() + "/fail-'\"$word\" ]; then exit 1; fi\n"
                      "done\n"
                      "exit 0\n");
}

inline fs::path fake_inhibit(const fs::path& dir) {
  return write_script(dir / "systemd-inhibit",
                      "printf '%s\\n' \"$*\" >> '" + (dir / "inhibit.log").string() + "'\n"
                      "echo $$ > '" + (dir / "inhibit.pid").string() + ".tmp'\n"
                      "mv '" + (dir / "inhibit.pid").string() + ".tmp' '" + (dir / "inhibit.pid").string() + "'\n"
                      "exec /bin/sleep 1000\n");
}

inline fs::path fake_pkexec(const fs::path& dir, const fs::path& root) {
  fs::create_directories(root / "usr" / "bin");
  fake_systemctl(root / "usr" / "bin");
  return write_script(dir / "pkexec",
                      "printf '%s\\n' \"$1 $2\" >> '" + (dir / "pkexec.log").string() + "'\n"
                      "printf '%s' \"$3\" > '" + (dir / "pkexec.script").string() + "'\n"
                      "if [ -f '" + (dir / "dismiss").string() + "' ]; then exit 126; fi\n"
                      "if [ -f '" + (dir / "refuse").string() + "' ]; then exit 127; fi\n"
                      "OSTREL_WAKE_ROOT='" + root.string() + "' exec \"$@\"\n");
}

inline std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::string text_of(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Waits, within a generous limit, until `path` exists.
inline bool appears(const fs::path& path, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace ostrel::overnight::testing
