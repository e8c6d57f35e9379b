// The readers of the owner's sources: the nickname store's archives and
// names, shared photos from Messages, Contacts photos and names.
#include <algorithm>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "desktop/sources/source_avatars/display_names.h"
#include "desktop/sources/source_avatars/nickname_store.h"
#include "desktop/sources/source_avatars/photo_readers.h"
#include "desktop/sources/source_avatars/tests/nickname_fixture.h"
#include "testing/fixture_files.h"
#include "testing/temp_folder.h"

namespace ostrel::source_avatars {
namespace {

using fixture::Form;
using fixture::Nickname;
using ostrel::testing::TempFolder;

constexpr unsigned char kJpegHead[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1};

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}
std::string jpeg_bytes() { return std::string(reinterpret_cast<const char*>(kJpegHead), sizeof kJpegHead); }

class BookStub : public ContactsBook {
 public:
  std::string word = "authorized";
  std::vector<BookContact> contacts;
  std::vector<BookName> people;
  std::string status() const override { return word; }
  std::expected<std::vector<BookContact>, std::string> photos() const override { return contacts; }
  std::expected<std::vector<BookName>, std::string> names() const override { return people; }
};

TEST(NicknameArchives, AllThreeFormsReadAlike) {
  Nickname n{.dn = "Ada \"L\" Byron", .image_path = "/tmp/x.jpg", .rid = "abcdefgh12"};
  for (Form form : {Form::Binary, Form::Xml, Form::Text}) {
    auto bytes = fixture::archive(n, form);
    auto archive = Archive::parse(ByteView(bytes));
    ASSERT_TRUE(archive) << static_cast<int>(form);
    EXPECT_EQ(archive->text(archive->root, "dn"), "Ada \"L\" Byron");
    EXPECT_EQ(archive->text(archive->root, "rid"), "abcdefgh12");
    auto ai = archive->get(archive->root, "ai");
    ASSERT_TRUE(ai);
    EXPECT_EQ(archive->text(*ai, "imageFilePath"), "/tmp/x.jpg");
    EXPECT_FALSE(archive->text(archive->root, "fn"));
  }
  Nickname plain{.image_path = "p", .sensitive = true, .archived_avatar = false};
  auto archive = Archive::parse(ByteView(fixture::archive(plain, Form::Xml)));
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->boolean(*archive->get(archive->root, "ai"), "contentIsSensitive"), true);
}

TEST(NicknameArchives, RefusesWhatIsNoKeyedArchive) {
  const std::string cases[] = {
      "",
      "bplist00 garbage",
      "<plist><dict><key>$top</key><dict/></dict></plist>",
      "{ \"$objects\" = (a); \"$top\" = { other = 1; }; }",
      "{ \"$objects\" = (a); \"$top\" = { root = 1; }; } trailing",
      std::string(200, '(') + std::string(200, ')'),
  };
  for (const auto& text : cases) {
    EXPECT_FALSE(Archive::parse(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))) << text;
  }
  std::string big = "{ \"$objects\" = (\"" + std::string(kMaxArchiveBytes, 'a') + "\"); \"$top\" = { root = a; }; }";
  EXPECT_FALSE(Archive::parse(ByteView(reinterpret_cast<const std::uint8_t*>(big.data()), big.size())));

  // A key past the end of NS.objects gives nothing; a reference outside the
  // table is no text.
  std::string text =
      "{ \"$objects\" = (\"$null\", { \"NS.keys\" = (dn, ln); \"NS.objects\" = ({ \"CF$UID\" = 9; }); }); "
      "\"$top\" = { root = { \"CF$UID\" = 1; }; }; }";
  auto archive = Archive::parse(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  ASSERT_TRUE(archive);
  EXPECT_FALSE(archive->get(archive->root, "ln"));
  auto dn = archive->get(archive->root, "dn");
  ASSERT_TRUE(dn);
  EXPECT_EQ(dn->kind, PlistValue::Kind::Reference);
  EXPECT_FALSE(archive->text(archive->root, "dn"));
}

TEST(DisplayNames, WhiteSpaceIsTidiedAndNamesCutAt80) {
  const std::pair<std::string, std::string> cases[] = {
      {"  Ada \t\n Byron  ", "Ada Byron"},
      {"   ", ""},
      {std::string(100, 'a'), std::string(80, 'a')},
      {std::string(79, 'a') + "  b", std::string(79, 'a') + " "},
      {"Zo\u00eb\u2003Smith", "Zo\u00eb Smith"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(display_name(in), want) << in;
}

class NicknameStore : public ::testing::Test {
 protected:
  fs::path root() const { return folder.path(); }
  void rows(const char* database, const std::vector<std::pair<std::string, Nickname>>& records,
            Form form = Form::Binary) {
    std::vector<std::pair<std::string, Bytes>> encoded;
    for (const auto& [key, n] : records) encoded.emplace_back(key, fixture::archive(n, form));
    fixture::write_database(root() / database, encoded);
  }
  TempFolder folder{"nicknames"};
};

TEST_F(NicknameStore, NamesComeFromTheFirstDatabaseAndNewestRecordOfAPerson) {
  rows("nickNameKeyStore.db", {{"+1 (555) 010-0001", Nickname{.dn = "Older"}},
                               {"+15550100001", Nickname{.dn = "  Ada   Byron "}},
                               {"bob@Example.com", Nickname{.fn = "Bob"}},
                               {"+15550100003", Nickname{.dn = "  ", .fn = "Cy", .ln = "Young"}},
                               {"+15550100004", Nickname{.dn = "Dee"}},
                               {"+15550100004", Nickname{}},
                               {"12", Nickname{.dn = "No key"}}},
       Form::Xml);
  rows("archivedNicknamesKeyStore.db", {{"+15550100001", Nickname{.dn = "Archived"}},
                                        {"+15550100005", Nickname{.dn = "Eve"}}},
       Form::Text);
  auto names = imessage_names(root());
  std::map<std::string, std::string> sorted(names.begin(), names.end());
  std::map<std::string, std::string> want{{"phone:+15550100001", "Ada Byron"},
                                          {"email:bob@example.com", "Bob"},
                                          {"phone:+15550100003", "Cy Young"},
                                          {"phone:+15550100005", "Eve"}};
  EXPECT_EQ(sorted, want);
  EXPECT_TRUE(imessage_names(root() / "missing").empty());
}

TEST_F(NicknameStore, OnlyTheNewest5000RecordsOfADatabaseAreRead) {
  std::vector<std::pair<std::string, Bytes>> encoded;
  Bytes named = fixture::archive(Nickname{.dn = "Old"}, Form::Binary);
  encoded.emplace_back("+15550100001", named);
  for (int i = 0; i < 5000; ++i) encoded.emplace_back("x", Bytes{1});
  fixture::write_database(root() / "handledNicknamesKeyStore.db", encoded);
  EXPECT_TRUE(imessage_names(root()).empty());
}

TEST_F(NicknameStore, SharedPhotosFollowTheNewestDecidingRecord) {
  write_file(root() / "ada.jpg", jpeg_bytes());
  write_file(root() / "abcdefgh12-ad", jpeg_bytes());
  write_file(root() / "empty.jpg", "");
  fs::create_directory(root() / "sub");
  write_file(root() / "sub" / "in.jpg", jpeg_bytes());
  fs::create_symlink(root() / "ada.jpg", root() / "link.jpg");
  TempFolder outside{"nicknames-out"};
  write_file(outside.path() / "out.jpg", jpeg_bytes());
  const std::string r = root().string();
  rows("handledNicknamesKeyStore.db",
       {{"+15550100001", Nickname{.image_path = r + "/ada.jpg"}},
        {"+15550100002", Nickname{.image_path = r + "/sub/../ada.jpg", .rid = "abcdefgh12"}},
        {"+15550100003", Nickname{.image_path = outside.path().string() + "/out.jpg"}},
        {"+15550100004", Nickname{.image_path = r + "/link.jpg"}},
        {"+15550100005", Nickname{.rid = "abc/defgh12"}},
        {"+15550100006", Nickname{.image_path = r + "/empty.jpg"}},
        {"+15550100007", Nickname{.image_path = r + "/ada.jpg", .sensitive = true}}});
  rows("nickNameKeyStore.db", {{"+15550100007", Nickname{.image_path = r + "/sub/in.jpg"}},
                               {"+15550100006", Nickname{.image_path = r + "/sub/in.jpg"}},
                               {"+15550100001", Nickname{.image_path = r + "/sub/in.jpg"}}});
  auto photos = imessage_photos(root());
  ASSERT_TRUE(photos);
  std::map<std::string, fs::path> got;
  for (const auto& f : *photos) got[f.handle_key] = std::get<FileImage>(f.image).path;
  fs::path canon = fs::canonical(root());
  std::map<std::string, fs::path> want{{"phone:+15550100001", canon / "ada.jpg"},
                                       {"phone:+15550100002", canon / "abcdefgh12-ad"},
                                       {"phone:+15550100006", canon / "sub/in.jpg"}};
  EXPECT_EQ(got, want);
  auto ada = std::find_if(photos->begin(), photos->end(),
                          [](const Found& f) { return f.handle_key == "phone:+15550100001"; });
  ASSERT_NE(ada, photos->end());
  const Found& first = *ada;
  auto size = fs::file_size(root() / "ada.jpg");
  EXPECT_TRUE(first.origin.starts_with(std::to_string(size) + "-")) << first.origin;
  EXPECT_GT(first.observed_at, 0);

  EXPECT_EQ(imessage_photos(root() / "missing").error(), "unavailable");
}

TEST(SourceFiles, InsideAdmitsOnlyBoundedImageFilesUnderTheRoot) {
  TempFolder folder{"inside"};
  const fs::path root = folder.path();
  write_file(root / "a.jpg", jpeg_bytes());
  write_file(root / "photo.heic", std::string("\0\0\0\x18" "ftypheic", 12) + "rest");
  write_file(root / "notes.txt", "just some words here");
  write_file(root / "big.jpg", jpeg_bytes() + std::string(kMaxSourceFileBytes + 1 - sizeof kJpegHead, 'x'));
  fs::create_symlink(root / "a.jpg", root / "link.jpg");
  EXPECT_TRUE(inside(root, root / "a.jpg"));
  EXPECT_TRUE(inside(root, root / "photo.heic"));
  for (const char* name : {"notes.txt", "big.jpg", "link.jpg", "missing.jpg"}) {
    EXPECT_FALSE(inside(root, root / name)) << name;
  }
  EXPECT_FALSE(inside(root / "sub", root / "a.jpg"));
}

TEST(SourceFiles, AvatarsAreMadeOnlyFromTheFileThatWasChecked) {
  TempFolder folder{"avatar-file"};
  const fs::path root = folder.path();
  auto write_bytes = [](const fs::path& path, const Bytes& bytes) {
    write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  };
  write_bytes(root / "a.jpg", ostrel::testing::tiny_jpeg(640, 480));
  write_bytes(root / "other.png", ostrel::testing::tiny_png(32, 32));
  auto checked = inside(root, root / "a.jpg");
  ASSERT_TRUE(checked);
  Found f = found("phone:+15550100001", *checked);
  const auto& image = std::get<FileImage>(f.image);
  auto jpeg = avatar_jpeg(image);
  ASSERT_TRUE(jpeg);
  EXPECT_TRUE(jpeg->starts_with("\xFF\xD8\xFF"));
  EXPECT_LE(jpeg->size(), kMaxAvatarBytes);

  // Another file moved into its place, or a link put there, is not decoded.
  fs::rename(root / "other.png", root / "a.jpg");
  EXPECT_FALSE(avatar_jpeg(image));
  fs::remove(root / "a.jpg");
  write_bytes(root / "real.jpg", ostrel::testing::tiny_jpeg(8, 8));
  fs::create_symlink(root / "real.jpg", root / "a.jpg");
  EXPECT_FALSE(avatar_jpeg(image));

  Bytes png = ostrel::testing::tiny_png(300, 100);
  auto from_bytes = avatar_jpeg_bytes(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  ASSERT_TRUE(from_bytes);
  EXPECT_FALSE(avatar_jpeg_bytes("not a picture"));
}

TEST(SourceFiles, TakeJpegKeepsOnlyBoundedJpegs) {
  auto buffer = [](std::size_t size, unsigned char first) {
    auto* b = static_cast<unsigned char*>(std::malloc(size));
    std::memset(b, 0, size);
    b[0] = first;
    b[1] = 0xD8;
    b[2] = 0xFF;
    return b;
  };
  EXPECT_EQ(take_jpeg(buffer(kMaxAvatarBytes, 0xFF), kMaxAvatarBytes)->size(), kMaxAvatarBytes);
  EXPECT_FALSE(take_jpeg(buffer(kMaxAvatarBytes + 1, 0xFF), kMaxAvatarBytes + 1));
  EXPECT_FALSE(take_jpeg(buffer(16, 0x89), 16));
  EXPECT_FALSE(take_jpeg(nullptr, 5));
}

TEST(ContactsReaders, PhotosNeedPermissionAndDropConflictingKeys) {
  BookStub book;
  book.contacts = {{{"+1 555 010 0001", "+15550100002"}, {"ada@example.com"}, "photo-a"},
                   {{"+15550100002"}, {}, "photo-b"},
                   {{"+15550100003"}, {}, "same"},
                   {{"+1 (555) 010-0003"}, {}, "same"},
                   {{"+15550100004"}, {}, ""},
                   {{"+15550100004", "12"}, {}, "photo-d"}};
  auto photos = contacts_photos(book, 1'700'000'000);
  ASSERT_TRUE(photos);
  std::map<std::string, std::string> got;
  for (const auto& f : *photos) {
    got[f.handle_key] = std::get<BytesImage>(f.image).bytes;
    EXPECT_EQ(f.origin, thumbnail_origin(std::get<BytesImage>(f.image).bytes));
    EXPECT_EQ(f.observed_at, 1'700'000'000);
  }
  std::map<std::string, std::string> want{{"phone:+15550100001", "photo-a"},
                                          {"email:ada@example.com", "photo-a"},
                                          {"phone:+15550100003", "same"},
                                          {"phone:+15550100004", "photo-d"}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(thumbnail_origin("photo-a").size(), 34u);

  for (const char* word : {"denied", "restricted", "not_determined", "unavailable"}) {
    book.word = word;
    EXPECT_EQ(contacts_photos(book, 0).error(), "needs_permission");
    EXPECT_EQ(contacts_names(book).error(), "needs_permission");
  }
}

TEST(ContactsReaders, NamesPreferGivenAndFamilyThenOrganisationAndDropConflicts) {
  BookStub book;
  book.word = "limited";
  book.people = {{{"+15550100001", "+1 555 010 0001"}, {}, "Ada", "", "Acme"},
                 {{"+15550100002"}, {"co@example.com"}, "", "", "Acme Ltd"},
                 {{"+15550100003"}, {}, " ", "\t", " "},
                 {{"+15550100004", "+15550100005"}, {}, "Bo", "Diddley", ""},
                 {{"+15550100004"}, {}, "Other", "Person", ""},
                 {{"+15550100005"}, {}, "Bo", "Diddley", ""},
                 {{"123"}, {}, "Short", "", ""}};
  auto names = contacts_names(book);
  ASSERT_TRUE(names);
  std::map<std::string, std::string> got(names->begin(), names->end());
  std::map<std::string, std::string> want{{"phone:+15550100001", "Ada"},
                                          {"phone:+15550100002", "Acme Ltd"},
                                          {"email:co@example.com", "Acme Ltd"},
                                          {"phone:+15550100005", "Bo Diddley"}};
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace ostrel::source_avatars
