// Sealed media files as the scripted helper writes them with its own
// AES-256-GCM code: the desktop opens them under the owner's media key and
// only under the name they were written for; a changed byte, another key, a
// renamed file, a link or a file outside the media folder opens nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/crypto.h"
#include "core/process.h"
#include "desktop/sources/telegram_helper/sealed_media.h"
#include "desktop/sources/telegram_helper/telegram_checks.h"
#include "testing/bin_dir.h"
#include "testing/temp_folder.h"

namespace {

using namespace ostrel::telegram_helper;
using ostrel::json::Json;
namespace process = ostrel::process;

const std::string kStoreKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Has the scripted helper seal `text` into `folder`/media and gives the
// file's name there.
std::string sealed_by_helper(const fs::path& folder, const std::string& text, const std::string& ext) {
  std::ofstream(folder / "scenario.json") << ostrel::json::dump(Json::array({{{"seal", text}, {"key", kStoreKey}, {"ext", ext}}}));
  auto child = process::Child::spawn({.argv = {::ostrel::testing::bin_dir().string() + "/ostrel-scripted-helper",
                                               "--account-dir", folder.string()},
                                      .environment = {},
                                      .working_directory = folder.string(),
                                      .discard_stderr = true});
  EXPECT_TRUE(child);
  child->close_stdin();
  EXPECT_EQ(child->wait(process::Clock::now() + std::chrono::seconds(5)), 0);
  return ostrel::crypto::sha256_hex(text) + "." + ext;
}

std::string bytes_text(const ostrel::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(SealedMedia, OpensWhatTheHelperSealedAndNothingElse) {
  ostrel::testing::TempFolder root("sealed");
  fs::path media = root.path() / "media";
  std::string name = sealed_by_helper(root.path(), "picture bytes", "png");
  std::string sha = name.substr(0, 64);
  auto key = media_key(kStoreKey);
  ASSERT_TRUE(key);

  auto ready = verified_media(root.path(), *key, "image/png", 13, sha, "media/" + name);
  ASSERT_TRUE(ready);
  EXPECT_EQ(bytes_text(ready->bytes), "picture bytes");
  EXPECT_EQ(ready->file.path, media / name);
  EXPECT_FALSE(verified_media(root.path(), *key, "image/png", 12, sha, "media/" + name));  // declared size
  EXPECT_EQ(bytes_text(*unseal_in(media, *key, media / name)), "picture bytes");
  EXPECT_FALSE(unseal_in(root.path(), *key, root.path() / "media" / ".." / name));

  auto other = media_key(std::string(64, 'f'));
  EXPECT_FALSE(read_sealed(*other, media / name, sha));
  EXPECT_FALSE(media_key(std::string(64, 'F')));
  EXPECT_FALSE(media_key(std::string(63, 'f')));

  // Renamed under another extension: the name is authenticated.
  fs::copy_file(media / name, media / (sha + ".jpg"));
  EXPECT_FALSE(read_sealed(*key, media / (sha + ".jpg"), sha));
  // A link to the sealed file is not followed.
  fs::create_symlink(media / name, media / (sha + ".gif"));
  EXPECT_FALSE(read_sealed(*key, media / (sha + ".gif"), sha));

  // One changed byte anywhere after the magic.
  std::ifstream in(media / name, std::ios::binary);
  std::string sealed((std::istreambuf_iterator<char>(in)), {});
  for (std::size_t at : {std::size_t(6), std::size_t(20), sealed.size() - 1}) {
    std::string changed = sealed;
    changed[at] ^= 1;
    std::ofstream(media / name, std::ios::binary | std::ios::trunc) << changed;
    EXPECT_FALSE(read_sealed(*key, media / name, sha)) << at;
  }
}

TEST(SealedMedia, EmptyMediaAndShortFiles) {
  ostrel::testing::TempFolder root("sealed");
  std::string name = sealed_by_helper(root.path(), "", "bin");
  auto key = media_key(kStoreKey);
  auto plain = read_sealed(*key, root.path() / "media" / name, name.substr(0, 64));
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->empty());
  std::string short_file = "OSTM1" + std::string(27, '\0');
  EXPECT_FALSE(open_media(*key, name, ostrel::ByteView(reinterpret_cast<const std::uint8_t*>(short_file.data()), 32)));
}

}  // namespace
