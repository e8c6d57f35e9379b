#include "desktop/sources/instagram/setup_commands.h"

#include <filesystem>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "desktop/sources/instagram/folders.h"
#include "desktop/sources/instagram/session_store.h"
#include "desktop/sources/instagram/tests/instagram_app.h"
#include "desktop/sources/instagram/worker_script.h"

namespace ostrel::instagram {
namespace {

namespace fs = std::filesystem;
using testing::InstagramApp;
using testing::kOwner;
using testing::read_file;

// A stand-in Python 3: "-m venv DIR" makes DIR/bin/python a copy of
// itself; every run appends its arguments to a log beside it.
void write_stand_in_python(const fs::path& folder, const fs::path& log, int pip_status = 0) {
  fs::create_directories(folder);
  const std::string script = "#!/bin/sh\n"
                             "printf '%s\\n' \"$*\" >> '" + log.string() + "'\n"
                             "if [ \"$1 $2\" = \"-m venv\" ]; then mkdir -p \"$3/bin\" && cp \"$0\" \"$3/bin/python\"; "
                             "exit 0; fi\n"
                             "exit " + std::to_string(pip_status) + "\n";
  testing::write_file(folder / "python3", script, 0700);
  testing::write_file(folder / "git", "#!/bin/sh\n", 0700);
}

TEST(InstagramSetup, MakesTheEnvironmentInstallsThePinnedClientAndWritesTheScript) {
  InstagramApp t;
  const fs::path tools = t.data.path() / "tools", log = t.data.path() / "argv";
  write_stand_in_python(tools, log);
  t.state().tool_folders = std::vector<fs::path>{tools};
  auto done = t.run(instagram_setup(t.app));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(log), "-m venv " + (t.base() / "venv").string() + "\n" +
                                "-m pip install --disable-pip-version-check " + kClientRequirement + "\n");
  EXPECT_EQ(read_file(t.base() / kScriptName), worker_script());
  EXPECT_EQ(read_file(t.base() / kModuleName), worker_module());
  // A second setup installs again without looking for Python 3.
  t.state().tool_folders = std::vector<fs::path>{};
  ASSERT_TRUE(t.run(instagram_setup(t.app)));
}

TEST(InstagramSetup, FailuresAndABusyLock) {
  InstagramApp t;
  const fs::path tools = t.data.path() / "tools";
  write_stand_in_python(tools, t.data.path() / "argv", 1);
  t.state().tool_folders = std::vector<fs::path>{tools};
  EXPECT_EQ(testing::error_of(t.run(instagram_setup(t.app))), kInstallFailedText);
  ASSERT_TRUE(t.state().operation.try_lock());
  app::AsyncLock::Guard held(&t.state().operation);
  EXPECT_EQ(testing::error_of(t.run(instagram_setup(t.app))), kSetupBusyText);
}

TEST(InstagramSignIn, RefusesUsernamesAndStatesBeforeOpeningAnything) {
  InstagramApp t;
  struct Case {
    const char* name;
    std::string username;
    std::string error;
  };
  const Case cases[] = {
      {"empty", "", kEnterUsernameText},
      {"31 characters", std::string(31, 'a'), kEnterUsernameText},
      {"hyphen", "an-n", kEnterUsernameText},
      {"quote", "an'n", kEnterUsernameText},
      {"not ASCII", "\xc3\xa4nn", kEnterUsernameText},
      {"nobody signed in", "ann", "Sign in to Ostrel first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testing::error_of(t.run(instagram_sign_in(t.app, kOwner, c.username))), c.error);
  }
  t.sign_in();
  EXPECT_EQ(testing::error_of(t.run(instagram_sign_in(t.app, "owner-2", "ann"))), "Ostrel account changed");
  EXPECT_EQ(testing::error_of(t.run(instagram_sign_in(t.app, kOwner, "ann"))), kSetUpFirstText);
  EXPECT_TRUE(t.terminal->opened().empty());
}

TEST(InstagramSignIn, OpensAPrivateLauncherForTheInteractiveSignIn) {
  InstagramApp t;
  t.sign_in();
  fs::create_directories(t.base() / "venv" / "bin");
  testing::write_file(t.base() / "venv" / "bin" / "python", "", 0700);
  testing::ScopedVariable home("HOME", "/home/o'wner");
  auto done = t.run(instagram_sign_in(t.app, kOwner, "Owner.One"));
  ASSERT_TRUE(done) << done.error();
  const auto opened = t.terminal->opened();
  ASSERT_EQ(opened.size(), 1u);
  const fs::path root = account_root(t.app, kOwner).value();
  EXPECT_EQ(opened[0].parent_path(), root);
  EXPECT_TRUE(opened[0].filename().string().starts_with("instagram-sign-in-"));
  EXPECT_EQ(opened[0].extension(), ".command");
  EXPECT_EQ(testing::mode_of(opened[0]), 0700u);
  EXPECT_EQ(read_file(opened[0]),
            "#!/bin/sh\n/usr/bin/env -i HOME='/home/o'\\''wner' PATH=/usr/local/bin:/usr/bin:/bin "
            "PYTHONUNBUFFERED=1 '" + (t.base() / "venv/bin/python").string() + "' '" +
                (t.base() / "worker.py").string() + "' --root '" + root.string() +
                "' --action login --handle 'Owner.One'\n");

  // A session waiting to be taken in counts as connected.
  testing::write_file(root / session::kHandOverName, R"({"authorization_data":{}})", 0600);
  EXPECT_EQ(testing::error_of(t.run(instagram_sign_in(t.app, kOwner, "Owner.One"))), kConnectedAlreadyText);
  EXPECT_EQ(t.terminal->opened().size(), 1u);
}

}  // namespace
}  // namespace ostrel::instagram
