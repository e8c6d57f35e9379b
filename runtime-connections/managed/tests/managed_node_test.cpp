// Whether the managed Node.js is in place, and whether a connection's stamp
// marks it installed.
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "runtime-connections/managed/checks.h"
#include "runtime-connections/managed_root.h"
#include "testing/temp_folder.h"

namespace ostrel::runtimes::managed {
namespace {

namespace fs = std::filesystem;

struct Tree {
  testing::TempFolder folder{"managed-node"};
  Layout layout{folder.path()};
  NodeArchive archive = *node_archive("x86_64");

  fs::path program(const std::string& dir, mode_t mode = 0755) {
    fs::path p = folder.path() / "node" / dir / "bin" / "node";
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
    ::chmod(p.c_str(), mode);
    return p;
  }
  void link_to(const fs::path& target) {
    fs::create_directories(layout.bin_dir());
    fs::remove(layout.node_link());
    fs::create_symlink(target, layout.node_link());
  }
};

TEST(ManagedNode, OnlyALinkToTheReleaseProgram) {
  Tree t;
  auto own = t.program(t.archive.dir);
  EXPECT_FALSE(managed_node(t.folder.path(), "x86_64")) << "no link";
  t.link_to(own);
  EXPECT_EQ(managed_node(t.folder.path(), "x86_64"), own);
  EXPECT_FALSE(managed_node(t.folder.path(), "arm64"));
  // A relative link that resolves to the same program counts too.
  t.link_to(fs::path("..") / "node" / t.archive.dir / "bin" / "node");
  EXPECT_EQ(managed_node(t.folder.path(), "x86_64"), own);

  t.link_to(t.program("node-v22.0.0-linux-x64"));
  EXPECT_FALSE(managed_node(t.folder.path(), "x86_64")) << "a link to another Node.js";

  fs::remove(t.layout.node_link());
  fs::copy_file(own, t.layout.node_link());
  EXPECT_FALSE(managed_node(t.folder.path(), "x86_64")) << "a plain file";

  t.link_to(t.program(t.archive.dir, 0644));
  EXPECT_FALSE(managed_node(t.folder.path(), "x86_64")) << "not executable";

  t.link_to(t.folder.path() / "nowhere");
  EXPECT_FALSE(managed_node(t.folder.path(), "x86_64")) << "a dangling link";
}

TEST(ManagedNode, ExecutableFollowsLinksAndNeedsAnExecuteBit) {
  Tree t;
  auto p = t.program("x", 0710);
  EXPECT_TRUE(executable(p));
  ::chmod(p.c_str(), 0601);
  EXPECT_TRUE(executable(p));
  ::chmod(p.c_str(), 0600);
  EXPECT_FALSE(executable(p));
  EXPECT_FALSE(executable(p.parent_path()));
  EXPECT_FALSE(executable(t.folder.path() / "missing"));
}

TEST(ManagedRoot, FirstRootWinsAndNamesTheBinFolderOnlyWithNodeInPlace) {
  Tree t;
  set_root(t.folder.path());
  set_root("/elsewhere");
  EXPECT_EQ(root(), t.folder.path());
  EXPECT_FALSE(managed_bin_dir());
  t.link_to(t.program(t.archive.dir));
  EXPECT_EQ(managed_bin_dir(), t.folder.path() / "bin");
}

TEST(Stamp, CountsOnlyTheExactText) {
  Tree t;
  auto c = *connection("codex");
  EXPECT_FALSE(stamp_matches(t.layout, c));
  fs::create_directories(t.layout.connection_dir("codex"));
  auto write = [&](const std::string& text) { std::ofstream(t.layout.stamp("codex"), std::ios::binary) << text; };
  write(stamp_text(c));
  EXPECT_TRUE(stamp_matches(t.layout, c));
  write(stamp_text(c) + "\n");
  EXPECT_FALSE(stamp_matches(t.layout, c));
  write(stamp_text(c).substr(1));
  EXPECT_FALSE(stamp_matches(t.layout, c));
  write(stamp_text(*connection("claude")));
  EXPECT_FALSE(stamp_matches(t.layout, c));
}

}  // namespace
}  // namespace ostrel::runtimes::managed
