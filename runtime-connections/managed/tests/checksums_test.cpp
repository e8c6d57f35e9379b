// The checksum list reader, the digest comparison and the file hashing.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "runtime-connections/managed/checks.h"
#include "testing/temp_folder.h"

namespace ostrel::runtimes::managed {
namespace {

constexpr char kFile[] = "node-v24.22.1-linux-x64.tar.xz";
const std::string kDigest(64, 'a');
const std::string kOther = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(ShasumFor, ReadsTheFirstWellFormedLineForTheFile) {
  struct Case {
    const char* name;
    std::string list;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"two spaces", kDigest + "  " + kFile + "\n", kDigest},
      {"binary marker", kDigest + " *" + kFile + "\n", kDigest},
      {"several markers", kDigest + " **" + kFile, kDigest},
      {"carriage return", kDigest + "  " + kFile + "\r\n", kDigest},
      {"tabs and no final newline", kDigest + "\t\t" + kFile, kDigest},
      {"upper case is lowered", std::string(64, 'A') + "  " + kFile + "\n", kDigest},
      {"other files only", kDigest + "  node-v24.22.1-darwin-arm64.tar.xz\n", std::nullopt},
      {"name must match exactly", kDigest + "  " + kFile + ".sig\n", std::nullopt},
      {"third field skipped", kDigest + "  " + kFile + " extra\n", std::nullopt},
      {"63 characters skipped, later line used",
       std::string(63, 'b') + "  " + kFile + "\n" + kOther + "  " + kFile + "\n", kOther},
      {"non-hexadecimal skipped, later line used",
       std::string(63, 'b') + "g  " + kFile + "\n" + kOther + "  " + kFile + "\n", kOther},
      {"first valid line wins", kOther + "  " + kFile + "\n" + kDigest + "  " + kFile + "\n", kOther},
      {"empty list", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(shasum_for(c.list, kFile), c.want) << c.name;
}

TEST(MatchesSha256, ChecksFormThenCompareIgnoringCase) {
  EXPECT_TRUE(matches_sha256(kDigest, std::string(64, 'A')));
  EXPECT_EQ(matches_sha256(kDigest, kOther).error(), kChecksumMismatchText);
  EXPECT_EQ(matches_sha256(std::string(63, 'a'), kDigest).error(), kChecksumInvalidText);
  EXPECT_EQ(matches_sha256(kDigest, std::string(63, 'a') + "z").error(), kChecksumInvalidText);
  EXPECT_EQ(matches_sha256("", "").error(), kChecksumInvalidText);
}

TEST(CheckPublished, NeedsTheArchiveListedWithTheBuiltInDigest) {
  auto archive = *node_archive("x86_64");
  std::string upper = archive.sha256;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(check_published(upper + "  " + archive.file + "\n", archive));
  EXPECT_EQ(check_published(archive.sha256 + "  node-v24.22.1-linux-arm64.tar.xz\n", archive).error(), kNotListedText);
  EXPECT_EQ(check_published(kOther + "  " + archive.file + "\n", archive).error(), kPublishedDiffersText);
  archive.sha256 = "not a digest";
  EXPECT_EQ(check_published(kOther + "  " + archive.file + "\n", archive).error(), kPublishedDiffersText);
}

TEST(VerifySha256, HashesTheFileInPieces) {
  testing::TempFolder folder("managed-verify");
  auto write = [&](const std::string& name, const std::string& content) {
    std::ofstream(folder.path() / name, std::ios::binary) << content;
    return folder.path() / name;
  };
  // Larger than one read, and not a multiple of it.
  std::string big(65536 * 3 + 17, 'x');
  EXPECT_TRUE(verify_sha256(write("big", big), sha256_hex(big)));
  EXPECT_EQ(verify_sha256(write("big2", big + "y"), sha256_hex(big)).error(), kChecksumMismatchText);
  // An empty file has the digest of empty input.
  auto empty = write("empty", "");
  EXPECT_TRUE(verify_sha256(empty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
  EXPECT_EQ(verify_sha256(empty, node_archive("x86_64")->sha256).error(), kChecksumMismatchText);
  EXPECT_EQ(verify_sha256(folder.path() / "missing", kDigest).error(), kUnreadableText);
  EXPECT_EQ(verify_sha256(folder.path(), kDigest).error(), kUnreadableText);
}

}  // namespace
}  // namespace ostrel::runtimes::managed
