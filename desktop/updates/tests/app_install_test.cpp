// Installing an archive over the installed application folder: a sound
// archive takes the folder's place and nothing of the old one or of the
// staging is left; every refused archive leaves the installed application
// exactly as it was and writes nothing outside the staging folder.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/updates/app_install.h"
#include "desktop/updates/tests/test_folders.h"
#include "testing/update_releases.h"

namespace ostrel::app_update {
namespace {

using test::fresh_folder;
namespace fs = std::filesystem;
using test::read_text;
using testing::ArchiveEntry;
using Kind = testing::ArchiveEntry::Kind;

struct Installed {
  fs::path root = fresh_folder("install");
  fs::path app = root / "opt" / "ostrel";

  Installed() {
    test::write_text(app / "bin" / "ostrel-desktop", "old program");
    test::write_text(app / "old-only.txt", "old");
  }
  ~Installed() { fs::remove_all(root); }

  // Everything beside the installed folder.
  std::vector<std::string> beside() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(app.parent_path())) names.push_back(e.path().filename().string());
    return names;
  }
};

TEST(AppInstall, ASoundArchiveReplacesTheInstalledFolderWhole) {
  Installed t;
  auto entries = testing::app_folder("Ostrel", "new program");
  entries.push_back({"Ostrel/out/link", Kind::Symlink, "index.html", 0777});
  ASSERT_TRUE(install_archive(testing::tar_gz(entries), t.app));
  EXPECT_EQ(read_text(t.app / kProgramInApp), "new program");
  EXPECT_EQ(read_text(t.app / "out" / "link"), "<!doctype html>");
  EXPECT_NE(fs::status(t.app / kProgramInApp).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_FALSE(fs::exists(t.app / "old-only.txt")) << "the previous folder is replaced, not merged";
  EXPECT_EQ(t.beside(), std::vector<std::string>{"ostrel"}) << "no staging or previous folder is left";
}

TEST(AppInstall, RefusedArchivesLeaveTheInstalledApplicationUnchanged) {
  auto sound = testing::app_folder("Ostrel", "new program");
  auto with = [&](std::vector<ArchiveEntry> more) {
    auto all = sound;
    all.insert(all.end(), more.begin(), more.end());
    return testing::tar_gz(all);
  };
  auto without_program = sound;
  without_program.erase(without_program.begin() + 2);
  auto program_not_executable = sound;
  program_not_executable[2].mode = 0644;
  struct Case {
    const char* name;
    Bytes archive;
  };
  const Case cases[] = {
      {"a name with ..", with({{"Ostrel/../../escaped", Kind::File, "x"}})},
      {"an absolute name", with({{"/tmp/ostrel-escaped-absolute", Kind::File, "x"}})},
      {"a file written through a link that leaves the folder",
       with({{"Ostrel/up", Kind::Symlink, "../../.."}, {"Ostrel/up/escaped", Kind::File, "x"}})},
      {"a hard link", with({{"Ostrel/hard", Kind::Hardlink, "/etc/passwd"}})},
      {"a named pipe", with({{"Ostrel/pipe", Kind::Fifo, ""}})},
      {"two top-level folders", with({{"Other", Kind::Folder, "", 0755}})},
      {"a top-level file beside the folder", with({{"README", Kind::File, "x"}})},
      {"no program", testing::tar_gz(without_program)},
      {"a program that cannot run", testing::tar_gz(program_not_executable)},
      {"the program is a link", testing::tar_gz({{"Ostrel", Kind::Folder, "", 0755},
                                                 {"Ostrel/bin", Kind::Folder, "", 0755},
                                                 {"Ostrel/bin/ostrel-desktop", Kind::Symlink, "/bin/sh"}})},
      {"not an archive", Bytes{'n', 'o', 'p', 'e'}},
      {"a truncated archive", [&] {
         auto b = testing::tar_gz(sound);
         b.resize(b.size() / 2);
         return b;
       }()},
  };
  for (const auto& c : cases) {
    Installed t;
    auto installed = install_archive(c.archive, t.app);
    EXPECT_FALSE(installed) << c.name;
    EXPECT_EQ(read_text(t.app / kProgramInApp), "old program") << c.name;
    EXPECT_EQ(read_text(t.app / "old-only.txt"), "old") << c.name;
    EXPECT_EQ(t.beside(), std::vector<std::string>{"ostrel"}) << c.name << ": the staging folder is removed";
    EXPECT_FALSE(fs::exists(t.root / "escaped")) << c.name;
    EXPECT_FALSE(fs::exists("/tmp/ostrel-escaped-absolute")) << c.name;
  }
}

TEST(AppInstall, NeedsAnInstalledFolder) {
  Installed t;
  auto archive = testing::tar_gz(testing::app_folder("Ostrel", "new"));
  EXPECT_FALSE(install_archive(archive, t.root / "missing"));
  fs::create_directory_symlink(t.app, t.root / "linked");
  EXPECT_FALSE(install_archive(archive, t.root / "linked"));
  EXPECT_EQ(read_text(t.app / kProgramInApp), "old program");
}

}  // namespace
}  // namespace ostrel::app_update
