#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "desktop/sources/linkedin/export_reader.h"
#include "testing/linkedin_export.h"
#include "testing/temp_folder.h"

namespace ostrel::linkedin {
namespace {

using testing::ZipItem;

struct ZipCase {
  std::string name;
  std::vector<ZipItem> items;
  std::string error;  // empty: read
  bool connections = false;
};

TEST(LinkedInExport, ReadsZipEntriesByTheirRules) {
  testing::TempFolder folder;
  const std::string connections = testing::linkedin_connections_csv({});
  std::vector<ZipItem> many;
  for (int i = 0; i < 5'000; ++i) many.push_back({"filler/" + std::to_string(i) + ".txt", "x"});
  many.push_back({"Connections.csv", connections});
  const ZipCase kCases[] = {
      {"the whole export", testing::linkedin_items({}), "", true},
      {"a __MACOSX shadow is passed over",
       {{"__MACOSX/._Connections.csv", "\x00\x05\x16\x07"}, {"Export/Connections.csv", connections}}, "", true},
      {"a ._ file is passed over", {{"Export/._Connections.csv", "junk"}}, "", false},
      {"a code-page-437 folder name", {{"Verbindungen\x84/CONNECTIONS.CSV", connections, false, false, true}}, "", true},
      {"a link entry is passed over", {{"Export/Connections.csv", "Export/elsewhere.csv", false, true}}, "", false},
      {"entry 5,001 is never looked at", many, "", false},
      {"an encrypted entry ends the read, whatever its name",
       {{"notes.txt", "x", true}, {"Connections.csv", connections}}, kZipUnreadableText},
      {"UTF-16 is refused", {{"Connections.csv", testing::utf16_of("First Name,Last Name\n")}}, kNotUtf8Text},
      {"a known entry above 64 MiB", {{"Connections.csv", std::string(kMaxFileBytes + 1, 'a')}}, kFileTooLargeText},
      {"a byte-order mark is fine", {{"Connections.csv", "\xEF\xBB\xBF" "First Name,Last Name\n"}}, "", true},
  };
  for (const ZipCase& c : kCases) {
    const std::string bytes = testing::linkedin_zip(folder.path(), c.items);
    auto files = read_zip(bytes);
    if (!c.error.empty()) {
      ASSERT_FALSE(files) << c.name;
      EXPECT_EQ(files.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(files) << c.name << ": " << files.error();
    EXPECT_EQ(files->connections.has_value(), c.connections) << c.name;
  }
  auto whole = read_zip(testing::linkedin_zip(folder.path(), testing::linkedin_items({})));
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole->connections, connections);
  EXPECT_TRUE(whole->messages);
  EXPECT_TRUE(whole->profile);
}

TEST(LinkedInExport, TheFirstFileOfAKindIsKeptAndALaterOneStillChecked) {
  testing::TempFolder folder;
  auto files = read_zip(testing::linkedin_zip(folder.path(), {{"a/Connections.csv", "first"}, {"b/connections.csv", "second"}}));
  ASSERT_TRUE(files);
  EXPECT_EQ(files->connections, "first");
  auto bad = read_zip(testing::linkedin_zip(folder.path(), {{"a/Connections.csv", "first"}, {"b/connections.csv", "\xFF"}}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), kNotUtf8Text);
}

// A ZIP whose central directory names the same deflated 64 MiB of zeros
// `entries` times, each as a Connections.csv: a read that inflated them
// all would inflate hundreds of gigabytes.
std::string overlapping_zip(int entries) {
  std::string zeros(kMaxFileBytes, '\0');
  uLongf room = compressBound(zeros.size());
  std::string packed(room, '\0');
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  stream.next_in = reinterpret_cast<Bytef*>(zeros.data());
  stream.avail_in = static_cast<uInt>(zeros.size());
  stream.next_out = reinterpret_cast<Bytef*>(packed.data());
  stream.avail_out = static_cast<uInt>(packed.size());
  deflate(&stream, Z_FINISH);
  packed.resize(stream.total_out);
  deflateEnd(&stream);
  const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size()));
  auto u16 = [](std::string& out, std::uint16_t v) { out.append({char(v & 0xFF), char(v >> 8)}); };
  auto u32 = [](std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
  };
  const std::string name = "Connections.csv";
  std::string out;
  u32(out, 0x04034b50); u16(out, 20); u16(out, 0); u16(out, 8); u16(out, 0); u16(out, 0);
  u32(out, crc); u32(out, static_cast<std::uint32_t>(packed.size())); u32(out, static_cast<std::uint32_t>(zeros.size()));
  u16(out, static_cast<std::uint16_t>(name.size())); u16(out, 0);
  out += name;
  out += packed;
  const std::uint32_t directory = static_cast<std::uint32_t>(out.size());
  for (int i = 0; i < entries; ++i) {
    u32(out, 0x02014b50); u16(out, 20); u16(out, 20); u16(out, 0); u16(out, 8); u16(out, 0); u16(out, 0);
    u32(out, crc); u32(out, static_cast<std::uint32_t>(packed.size())); u32(out, static_cast<std::uint32_t>(zeros.size()));
    u16(out, static_cast<std::uint16_t>(name.size())); u16(out, 0); u16(out, 0); u16(out, 0); u16(out, 0); u32(out, 0);
    u32(out, 0);
    out += name;
  }
  const std::uint32_t size = static_cast<std::uint32_t>(out.size()) - directory;
  u32(out, 0x06054b50); u16(out, 0); u16(out, 0); u16(out, static_cast<std::uint16_t>(entries));
  u16(out, static_cast<std::uint16_t>(entries)); u32(out, size); u32(out, directory); u16(out, 0);
  return out;
}

TEST(LinkedInExport, ARepeatedHugeEntryIsRefusedWithinTheBound) {
  auto files = read_zip(overlapping_zip(5'000));
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error(), kTooLargeText);
}

TEST(LinkedInExport, ReadsAFolderAndItsDirectSubfolders) {
  testing::TempFolder folder;
  const auto root = folder.path() / "export";
  testing::write_file(root / "Export" / "Connections.csv", "First Name,Last Name\n");
  testing::write_file(root / "Export" / "deeper" / "messages.csv", "deep");
  testing::write_file(root / "__MACOSX" / "Profile.csv", "shadow");
  auto files = read_export(root);
  ASSERT_TRUE(files) << files.error();
  EXPECT_TRUE(files->connections);
  EXPECT_FALSE(files->messages) << "two levels down is never looked at";
  EXPECT_FALSE(files->profile) << "__MACOSX is never entered";
}

TEST(LinkedInExport, RefusesWhatIsNoExport) {
  testing::TempFolder folder;
  const auto zip = folder.path() / "export.zip";
  testing::write_file(zip, testing::linkedin_zip(folder.path(), testing::linkedin_items({})));
  ASSERT_TRUE(read_export(zip));
  const auto link = folder.path() / "link.zip";
  ASSERT_EQ(::symlink(zip.c_str(), link.c_str()), 0);
  const auto fifo = folder.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto text = folder.path() / "notes.txt";
  testing::write_file(text, "not a zip");
  struct Case {
    std::filesystem::path path;
    std::string error;
  };
  const Case kCases[] = {
      {folder.path() / "missing", kUnavailableText},
      {link, kNotExportText},
      {fifo, kNotExportText},
      {text, kNotZipText},
  };
  for (const Case& c : kCases) {
    auto files = read_export(c.path);
    ASSERT_FALSE(files) << c.path;
    EXPECT_EQ(files.error(), c.error) << c.path;
  }
  EXPECT_EQ(read_bounded(link, 100).error(), kCannotOpenText);
  EXPECT_EQ(read_bounded(fifo, 100).error(), kNotRegularText);
  EXPECT_EQ(read_bounded(text, 3).error(), kTooLargeText);
  EXPECT_EQ(read_bounded(text, 9).value(), "not a zip");
  const auto big = folder.path() / "big" / "Connections.csv";
  testing::write_file(big, std::string(kMaxFileBytes + 1, 'a'));
  EXPECT_EQ(read_export(big.parent_path()).error(), kTooLargeText);
}

TEST(LinkedInExport, FileKinds) {
  EXPECT_EQ(file_kind("a/b/CONNECTIONS.csv"), FileKind::Connections);
  EXPECT_EQ(file_kind("a\\messages.csv"), FileKind::Messages);
  EXPECT_EQ(file_kind("Profile.csv"), FileKind::Profile);
  EXPECT_FALSE(file_kind("x/__MACOSX/Profile.csv"));
  EXPECT_FALSE(file_kind("x/._Profile.csv"));
  EXPECT_FALSE(file_kind("Profile.csv.bak"));
}

}  // namespace
}  // namespace ostrel::linkedin
