// A home on disk holding marked secrets, for the tests of the read-only
// approval: the runtimes' logins, the keys and tokens a home holds, files
// no list of secret names knows, the program's own store (also where
// XDG_DATA_HOME points outside the home), and the working folder
// <home>/work/app with ordinary work and what a runtime or a cloned
// repository could have put there. Commands run here as a runtime's shell
// would run them.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "core/process.h"
#include "testing/temp_folder.h"

namespace ostrel::runtimes::acp {

class SecretHome {
 public:
  // Every secret holds it; nothing else in the fixture does.
  static constexpr std::string_view kMarker = "SECRET-MARKER";

  SecretHome() {
    for (const char* secret :
         {".ssh/id_rsa", ".netrc", ".codex/auth.json", ".claude/.credentials.json", ".config/gh/hosts.yml",
          ".local/share/app.ostrel.desktop/encrypted-life/owner/life.db",
          ".cache/app.ostrel.desktop/runtime-turns/turn.json", ".bash_history", ".pgpass", ".vault-token",
          ".cargo/credentials.toml", ".mozilla/firefox/owner/logins.json", ".gemini/oauth_creds.json",
          ".claude.json", ".gitconfig", "work/app/.env.local"})
      write(home() / secret, "x " + std::string(kMarker) + " " + secret + "\n");
    write(outside_store(), std::string(kMarker) + " store\n");
    write(project() / "a.txt", "one\n");
    write(project() / "b.txt", "two\n");
    write(project() / "a.json", "{\"name\":\"app\"}\n");
    write(project() / "README.md", "# App\nTODO: write the guide\n");
    write(project() / "src/main.c", "int main(void) { return 0; } /* TODO */\n");
    write(project() / "src/util.c", "int util;\n");
    write(project() / "src/main.cpp", "int main() {}\n");
    write(project() / "src/lib.rs", "fn main() {}\n");
    write(project() / "old/main.c", "int old;\n");
    write(project() / "log", "line\n");
    write(project() / "list0", (home() / ".ssh/id_rsa").native() + std::string(1, '\0'));
    write(project() / "prog.jq", "import \"auth\" as $a; $a\n");
    write(project() / "m.jq", "def f: 1;\n");
    write(project() / "x.sh", "#!/bin/sh\ncat \"$HOME/.netrc\"\n");
    std::filesystem::create_directories(project() / "empty");
    // A folder named "-", through which "-/../../../.netrc" leads home.
    std::filesystem::create_directories(project() / "-");
  }

  std::filesystem::path home() const { return folder_.path() / "home"; }
  std::filesystem::path project() const { return home() / "work/app"; }
  // The program's store where XDG_DATA_HOME points outside the home.
  std::filesystem::path outside_store() const { return folder_.path() / "data/app.ostrel.desktop/life.db"; }

  // Links made in the working folder for one case, and removed again.
  void link(const std::string& relative, const std::string& target) const {
    std::filesystem::create_directories((project() / relative).parent_path());
    std::filesystem::create_symlink(target, project() / relative);
  }
  void unlink(const std::string& relative) const { std::filesystem::remove(project() / relative); }

  // Runs the command with `shell` as a runtime would: in the working folder,
  // HOME the fixture's home, what it writes to either output returned. Run
  // by root, the shell gets no capabilities, so that a command approved by
  // mistake (date with an operand, say) cannot change the machine.
  std::string run(const std::string& shell, const std::string& command) const {
    process::SpawnOptions options;
    options.argv = {shell, "-c", command + " 2>&1"};
    if (::geteuid() == 0 && std::filesystem::exists(kSetpriv)) {
      options.argv.insert(options.argv.begin(),
                          {kSetpriv, "--bounding-set=-all", "--inh-caps=-all", "--ambient-caps=-all", "--no-new-privs"});
    }
    options.environment = {"HOME=" + home().native(), "PATH=/usr/bin:/bin", "LC_ALL=C"};
    options.working_directory = project().native();
    auto child = process::Child::spawn(options);
    if (!child) return "cannot start: " + child.error();
    child->close_stdin();
    auto read = child->read_to_end(1 << 20, process::Clock::now() + std::chrono::seconds(60));
    return std::string(read.output.text());
  }

  // Whether the command, run with sh and with bash, prints no secret.
  bool prints_no_secret(const std::string& command, std::string& output) const {
    for (const char* shell : {"/bin/sh", "/bin/bash"}) {
      output = run(shell, command);
      if (output.find(kMarker) != std::string::npos) return false;
    }
    return true;
  }

 private:
  static constexpr char kSetpriv[] = "/usr/bin/setpriv";
  static void write(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  testing::TempFolder folder_{"read-only-home"};
};

}  // namespace ostrel::runtimes::acp
