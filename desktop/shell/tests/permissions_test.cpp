// Local app data access: the protected places probed under a home folder,
// the opener of the settings and its two failure texts, the stub answers
// for local apps and the access modes that allow reading.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <optional>

#include <unistd.h>

#include <gtest/gtest.h>

#include "desktop/shell/permissions.h"
#include "testing/setup_skip.h"

namespace ostrel::permissions {
namespace {

namespace fs = std::filesystem;

class Home {
 public:
  Home() : root_(fs::temp_directory_path() / ("ostrel-home-" + std::to_string(::getpid()) + "-" + std::to_string(next_++))) {
    fs::create_directories(root_);
  }
  ~Home() {
    std::error_code ignored;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
  }
  const fs::path& path() const { return root_; }
  fs::path file(const fs::path& relative) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << "x";
    return root_ / relative;
  }

 private:
  static inline int next_ = 0;
  fs::path root_;
};

TEST(FullDiskAccess, ReadableWhenAnyProtectedPlaceIs) {
  struct Case {
    std::string name;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    bool readable;
  };
  std::vector<Case> cases = {
      {"nothing there", {}, {}, false},
      {"only Safari's history", {"Library/Safari/History.db"}, {}, true},
      {"only the Messages database", {"Library/Messages/chat.db"}, {}, true},
      {"only the Mail folder", {}, {"Library/Mail"}, true},
      {"a folder where a database should be", {}, {"Library/Messages/chat.db", "Library/Safari/History.db"}, false},
      {"a file where the Mail folder should be", {"Library/Mail"}, {}, false},
  };
  for (const auto& c : cases) {
    Home home;
    for (const auto& f : c.files) home.file(f);
    for (const auto& d : c.folders) fs::create_directories(home.path() / d);
    EXPECT_EQ(check_full_disk_access(home.path()), c.readable) << c.name;
  }
}

TEST(FullDiskAccess, RefusedPlacesAreNotReadable) {
  // Its CTest entry runs it as another user, where the machine has one.
  if (::geteuid() == 0)
    OSTREL_SKIP_UNLESS_SET_UP() << "the superuser reads files whatever their permissions: its CTest entry runs it "
                                   "as another user";
  Home home;
  auto history = home.file("Library/Safari/History.db");
  fs::create_directories(home.path() / "Library/Mail");
  fs::permissions(history, fs::perms::none);
  fs::permissions(home.path() / "Library/Mail", fs::perms::none);
  EXPECT_FALSE(check_full_disk_access(home.path()));
  EXPECT_FALSE(probe_file(history));
  fs::permissions(home.path() / "Library/Mail", fs::perms::owner_all);
}

TEST(FullDiskAccess, SettingsOpenerOutcomes) {
  EXPECT_TRUE(open_full_disk_access_settings("/bin/true"));
  EXPECT_EQ(open_full_disk_access_settings("/bin/false").error(), "Your system settings could not be opened");
  auto missing = open_full_disk_access_settings("/nonexistent/opener");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Unable to open your system settings: ")) << missing.error();
  EXPECT_GT(missing.error().size(), std::string("Unable to open your system settings: ").size());
}

TEST(LocalApps, StubAnswersAndAccessModes) {
  struct Case {
    std::string app, mode;
    std::optional<std::string> error;
  };
  std::vector<Case> cases = {
      {"calendar", "interact", "Unsupported local app: calendar"},
      {"calendar", "off", std::nullopt},
      {"Mail", "read_only", "Unsupported local app: Mail"},
      {"mail", "read_only", std::nullopt},
      {"notes", "interact", std::nullopt},
      {"messages", "interact", std::nullopt},
      {"whatsapp", "read_only", std::nullopt},
      {"", "read_only", "Unsupported local app: "},
      {"calendar", "READ_ONLY", std::nullopt},
  };
  for (const auto& c : cases) {
    auto answer = read_local_app_stub(c.app, c.mode);
    EXPECT_EQ(answer ? std::nullopt : std::optional(answer.error()), c.error) << c.app << " " << c.mode;
  }
  EXPECT_TRUE(local_app_read_allowed("read_only"));
  EXPECT_TRUE(local_app_read_allowed("interact"));
  for (std::string_view mode : {"off", "READ_ONLY", "Interact", "", "read_only "}) {
    EXPECT_FALSE(local_app_read_allowed(mode)) << mode;
  }
}

}  // namespace
}  // namespace ostrel::permissions
