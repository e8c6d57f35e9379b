// A home whose agent configuration is kept as links, as a dotfiles
// repository does it: a folder link and a file link into the dotfiles, a
// dangling link, and a link to a folder outside the home.
#pragma once

#include <filesystem>
#include <fstream>

#include "testing/temp_folder.h"

namespace ostrel::runtimes::cursor {

struct LinkedHome {
  testing::TempFolder folder{"cursor-home"};
  std::filesystem::path home = folder.path() / "home";
  std::filesystem::path dotfiles = home / "dotfiles";
  std::filesystem::path outside = folder.path() / "outside";

  LinkedHome() {
    namespace fs = std::filesystem;
    fs::create_directories(dotfiles / "claude");
    fs::create_directories(home / ".cursor");
    fs::create_directories(home / ".agents");
    fs::create_directories(outside / "skills");
    std::ofstream(dotfiles / "claude" / "credentials") << "secret";
    std::ofstream(dotfiles / "AGENTS.md") << "instructions";
    std::ofstream(outside / "skills" / "skill.md") << "skill";
    std::ofstream(home / "notes.txt") << "visible";
    fs::create_directory_symlink("dotfiles/claude", home / ".claude");
    fs::create_symlink("dotfiles/AGENTS.md", home / "AGENTS.md");
    fs::create_directory_symlink("../dotfiles/rules-not-yet-made", home / ".cursor" / "rules");
    fs::create_directory_symlink(outside / "skills", home / ".agents" / "skills");
  }
};

}  // namespace ostrel::runtimes::cursor
