// Private folders, leftovers, the children's environment, quiet checks and
// npm's failure sentences.
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "desktop/assistant/runtime_install/installer_support.h"
#include "testing/temp_folder.h"

namespace ostrel::runtime_install {
namespace {

namespace fs = std::filesystem;

mode_t bits(const fs::path& p) {
  struct stat info {};
  ::lstat(p.c_str(), &info);
  return info.st_mode & 07777;
}

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

fs::path script(const fs::path& dir, const std::string& body) {
  fs::path p = dir / "check.sh";
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  ::chmod(p.c_str(), 0755);
  return p;
}

TEST(PrivateDir, MakesOrTightensOnlyOurOwnRealFolder) {
  testing::TempFolder t("private-dir");
  fs::path deep = t.path() / "a" / "b" / "c";
  ASSERT_TRUE(private_dir(deep));
  EXPECT_EQ(bits(deep), 0700u);
  EXPECT_EQ(bits(t.path() / "a"), 0700u);

  fs::path open = t.path() / "open";
  fs::create_directory(open);
  ::chmod(open.c_str(), 0755);
  EXPECT_TRUE(private_dir(open));
  EXPECT_EQ(bits(open), 0700u);

  fs::path link = t.path() / "link";
  fs::create_directory_symlink(open, link);
  ::chmod(open.c_str(), 0750);
  EXPECT_EQ(private_dir(link).error(), kNotPrivateText);
  EXPECT_EQ(bits(open), 0750u) << "the link's target is left alone";

  touch(t.path() / "file");
  EXPECT_EQ(private_dir(t.path() / "file").error(), kNotPrivateText);

  fs::path foreign = t.path() / "foreign";
  fs::create_directory(foreign);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);
    ::chmod(foreign.c_str(), 0755);
    EXPECT_EQ(private_dir(foreign).error(), kNotPrivateText);
    EXPECT_EQ(bits(foreign), 0755u);
  }
  EXPECT_EQ(private_dir(t.path() / "file" / "under").error(), kPrepareFolderText);
}

TEST(Leftovers, NamesThatCount) {
  struct Case {
    const char* name;
    bool leftover;
  };
  const Case cases[] = {
      {".staging-", true}, {".staging-x", true}, {".old-", true}, {".old-abc", true}, {".link-1", true},
      {"a.part", true},    {".part", true},     {"x.part.y", false}, {"node", false}, {"a.old-b", false},
      {"part", false},     {".old", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_leftover(c.name), c.leftover) << c.name;
}

TEST(Leftovers, RemovedWithoutFollowingLinks) {
  testing::TempFolder t("leftovers");
  Layout l(t.path());
  for (const auto& f : {l.downloads(), l.node_parent(), l.connections(), l.bin_dir()}) fs::create_directories(f);
  testing::TempFolder outside("outside");
  touch(outside.path() / "keep");

  touch(l.downloads() / "abc.part");
  touch(l.downloads() / "abc.part.keep");
  fs::create_directories(l.node_parent() / ".staging-1" / "deep");
  fs::create_directories(l.node_parent() / ".staging-");
  fs::create_directories(l.node_parent() / ".old-");
  fs::create_directories(l.node_parent() / "node.old-1");
  fs::create_directories(l.connections() / ".old-2");
  fs::create_directory_symlink(outside.path(), l.connections() / ".old-2" / "link");
  fs::create_directory_symlink(outside.path(), l.connections() / ".old-3");
  fs::create_symlink(t.path() / "nowhere", l.bin_dir() / ".link-9");
  fs::create_symlink(t.path() / "nowhere", l.bin_dir() / "node");

  clean_leftovers(l);
  EXPECT_FALSE(fs::exists(l.downloads() / "abc.part"));
  EXPECT_TRUE(fs::exists(l.downloads() / "abc.part.keep"));
  EXPECT_FALSE(fs::exists(l.node_parent() / ".staging-1"));
  EXPECT_FALSE(fs::exists(l.node_parent() / ".staging-"));
  EXPECT_FALSE(fs::exists(l.node_parent() / ".old-"));
  EXPECT_TRUE(fs::exists(l.node_parent() / "node.old-1"));
  EXPECT_FALSE(fs::exists(l.connections() / ".old-2"));
  EXPECT_FALSE(fs::is_symlink(l.connections() / ".old-3"));
  EXPECT_TRUE(fs::exists(outside.path() / "keep")) << "nothing behind a link is touched";
  EXPECT_FALSE(fs::is_symlink(l.bin_dir() / ".link-9"));
  EXPECT_TRUE(fs::is_symlink(l.bin_dir() / "node"));
  clean_leftovers(Layout(t.path() / "missing"));  // nothing to list: no failure
}

TEST(RunQuiet, OutputLimitsAndFailures) {
  testing::TempFolder t("run-quiet");
  Layout l(t.path());
  using std::chrono::milliseconds;
  auto ok = run_quiet(script(t.path(), "echo \"$PATH\"; echo \"${HOME-unset}\" >&2"), {}, milliseconds(5000), l);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (t.path() / "bin").string() + ":/usr/bin:/bin\n");

  auto big = run_quiet(script(t.path(), "head -c 10000 /dev/zero | tr '\\0' a"), {}, milliseconds(5000), l);
  ASSERT_TRUE(big);
  EXPECT_EQ(*big, std::string(4096, 'a'));

  auto args = run_quiet(script(t.path(), "echo \"$1|$2\""), {"--version", "x y"}, milliseconds(5000), l);
  EXPECT_EQ(*args, "--version|x y\n");

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_quiet(script(t.path(), "exec sleep 30"), {}, milliseconds(300), l).error(), kCheckTooLongText);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(run_quiet(script(t.path(), "exit 3"), {}, milliseconds(5000), l).error(), kCheckFailedText);
  EXPECT_EQ(run_quiet(t.path() / "missing", {}, milliseconds(5000), l).error(), kCheckNoStartText);
}

TEST(Environment, OnlyTheFixedVariables) {
  testing::TempFolder t("environment");
  Layout l(t.path());
  ::setenv("LANG", "C.UTF-8", 1);
  ::setenv("SECRET_TOKEN", "x", 1);
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::unsetenv("HOME");
  process::SpawnOptions command;
  command.environment = {"LEFT=over"};
  environment(command, l);
  if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("SECRET_TOKEN");
  EXPECT_EQ(std::find(command.environment.begin(), command.environment.end(), "LEFT=over"), command.environment.end());
  for (const auto& e : command.environment) {
    EXPECT_FALSE(e.starts_with("HOME=")) << e;
    EXPECT_FALSE(e.starts_with("SECRET_TOKEN=")) << e;
  }
  EXPECT_NE(std::find(command.environment.begin(), command.environment.end(), "LANG=C.UTF-8"), command.environment.end());
  EXPECT_EQ(command.environment.back(), "PATH=" + (t.path() / "bin").string() + ":/usr/bin:/bin");
}

TEST(NpmFailure, FirstMatchingCodeGivesTheSentence) {
  const std::string space = "Your computer is out of disk space. Free some space and try again.";
  const std::string integrity =
      "A downloaded package did not match its expected checksum, so Ostrel stopped. Try again later.";
  const std::string registry = "Ostrel couldn't reach the npm registry. Check your internet connection and try again.";
  const std::string general = "The assistant connection could not be installed. Try again.";
  struct Case {
    const char* output;
    const std::string& sentence;
  };
  const Case cases[] = {
      {"npm error code ENOSPC\nnpm error ETIMEDOUT", space},
      {"npm error code EINTEGRITY sha512-... ENOTFOUND", integrity},
      {"npm error code ENOTFOUND", registry},
      {"ETIMEDOUT", registry},
      {"ECONNRESET", registry},
      {"ECONNREFUSED", registry},
      {"EAI_AGAIN", registry},
      {"ENETUNREACH", registry},
      {"a network problem", registry},
      {"enospc written in lower case", general},
      {"Network", general},
      {"", general},
  };
  for (const auto& c : cases) EXPECT_EQ(npm_failure(c.output), c.sentence) << c.output;
}

TEST(NpmFailure, TheReportNamesTheStepTheFirstErrorLineAndTheFullOutput) {
  const std::string general = "The assistant connection could not be installed. Try again.";
  const std::string step = " It stopped while installing the Codex connection (npm ci)";
  const std::string where = " The full output is in /data/install-codex.log.";
  struct Case {
    const char* name;
    std::string output;
    bool kept;
    std::string report;
  };
  const Case cases[] = {
      {"the first line that says something", "\n  \nnpm error code E403\nnpm error 403 Forbidden - GET x\n", true,
       general + step + ": \u201cnpm error code E403\u201d." + where},
      {"a final full stop is not doubled", "npm error Exit handler never called.\n", true,
       general + step + ": \u201cnpm error Exit handler never called\u201d." + where},
      {"a known code keeps its sentence", "npm error code ENOSPC\n", true,
       "Your computer is out of disk space. Free some space and try again." + step +
           ": \u201cnpm error code ENOSPC\u201d." + where},
      {"no error output", "", true, general + step + "." + where},
      {"output that could not be kept", "npm error code E500", false,
       general + step + ": \u201cnpm error code E500\u201d."},
      {"a long line is cut", "npm error " + std::string(400, 'x'), false,
       general + step + ": \u201cnpm error " + std::string(kMaxQuotedErrorBytes - 10, 'x') + "\u201d."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto kept = c.kept ? std::optional<fs::path>("/data/install-codex.log") : std::nullopt;
    EXPECT_EQ(npm_failure_report(c.output, "installing the Codex connection (npm ci)", kept), c.report);
  }
}

}  // namespace
}  // namespace ostrel::runtime_install
