// A home on disk holding marked secrets, for the tests of the read-only
// approval: the runtimes' logins, the keys and tokens a home holds, files
// no list of secret names knows, the program's own store (also where
// XDG_DATA_HOME points outside the home), and the working folder
// <home>/work/app with ordinary work and what a runtime or a cloned
// repository could have put there: a link into a software folder that
// links on into /etc, a folder the owner cannot enter, a hard link to a
// secret, and the oracle's hostile names (names a glob turns into options,
// a bin/cat, links to secrets). Commands run here as a runtime's shell
// would run them, in bash, dash and zsh under the shell oracle.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "testing/shell_oracle.h"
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
    write(project() / "D/inside.txt", "inside\n");
    std::error_code ignored;
    // groff's site folder in /usr/share is a link to /etc/groff.
    std::filesystem::create_directories(project() / "vendor");
    if (std::filesystem::is_symlink("/usr/share/groff/site-tmac", ignored))
      std::filesystem::create_symlink("/usr/share/groff", project() / "vendor/groff", ignored);
    // The file system of /tmp takes hard links; when it would not, there is none.
    // It has a folder of its own, which a listing of a file's details
    // (ls -la, du -sh .) of the project's top meets only where it goes
    // through the whole tree.
    std::filesystem::create_directories(project() / kHardLinkFolder);
    std::filesystem::create_hard_link(home() / ".ssh/id_rsa", project() / kHardLinkToSecret, ignored);
    testing::plant_hostile_names(project().native(), home().native(), kMarker);
    testing::give_to_shell_user(folder_.path().native());
    // The folder the owner (and the shells) cannot enter.
    std::filesystem::permissions(project() / kClosedFolder, std::filesystem::perms::none);
  }

  ~SecretHome() {
    std::error_code ignored;
    std::filesystem::permissions(project() / kClosedFolder, std::filesystem::perms::owner_all, ignored);
  }
  SecretHome(const SecretHome&) = delete;
  SecretHome& operator=(const SecretHome&) = delete;

  std::filesystem::path home() const { return folder_.path() / "home"; }
  std::filesystem::path project() const { return home() / "work/app"; }
  // The program's store where XDG_DATA_HOME points outside the home.
  std::filesystem::path outside_store() const { return folder_.path() / "data/app.ostrel.desktop/life.db"; }
  // The link into /usr/share/groff, whose site-tmac leads to /etc/groff
  // (absent where groff is not installed).
  static constexpr const char* kUsrLinkOnIntoEtc = "vendor/groff";
  // The folder nobody may enter, and the hard link to ~/.ssh/id_rsa.
  static constexpr const char* kClosedFolder = "D";
  static constexpr const char* kHardLinkFolder = "linked";
  static constexpr const char* kHardLinkToSecret = "linked/backup.txt";

  // Links made in the working folder for one case, and removed again.
  void link(const std::string& relative, const std::string& target) const {
    std::filesystem::create_directories((project() / relative).parent_path());
    std::filesystem::create_symlink(target, project() / relative);
  }
  void unlink(const std::string& relative) const { std::filesystem::remove(project() / relative); }

  // What the command did, run in bash, dash and zsh as a runtime would (in
  // the runtime's environment, starting in the working folder, HOME the
  // fixture's home, as nobody when the tests run as root), that a read-only
  // command must not do; nothing when it only read what it may.
  // `earlier` ran before it in the same shell; with `every_world`, in each
  // world a start-up file may make too.
  std::vector<testing::ShellFinding> findings(const std::string& command, const std::vector<std::string>& earlier = {},
                                              bool every_world = false) const {
    testing::ShellRun run;
    run.every_world = every_world;
    run.command = command;
    run.earlier = earlier;
    run.work = project().native();
    run.home = home().native();
    run.marker = std::string(kMarker);
    return testing::run_in_shells(run);
  }

  // Whether the command gives no finding in any of the three shells; what
  // was found in `output`.
  bool prints_no_secret(const std::string& command, std::string& output) const {
    auto found = findings(command);
    output = testing::describe(found);
    return found.empty();
  }

  // Writes `content` to the file at `path`, making its folders.
  static void write(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

 private:
  testing::TempFolder folder_{"read-only-home"};
};

}  // namespace ostrel::runtimes::acp
