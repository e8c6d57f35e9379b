// The model store's files: consent, staged bytes, the installed model and
// the retired one.
#include <fstream>

#include <gtest/gtest.h>

#include "photo-model/store.h"
#include "testing/temp_folder.h"

namespace ostrel::photo_model {
namespace {

namespace fs = std::filesystem;

Manifest manifest() {
  const std::string digest(64, 'a');
  auto m = Manifest::parse(R"({"id":"m","revision":"0123456789abcdef0123456789abcdef01234567","files":{"a":")" +
                           digest + R"(","b/c":")" + digest + R"("},"sizes":{"a":10,"b/c":5}})");
  return *m;
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(PhotoModelStore, ConsentReadsBackOnlyExactWords) {
  ostrel::testing::TempFolder folder("model-store");
  Store store{folder.path() / "downloads"};
  EXPECT_EQ(store.consent(), Consent::Unset);
  ASSERT_TRUE(store.set_consent(true));
  EXPECT_EQ(store.consent(), Consent::Granted);
  EXPECT_EQ(fs::status(store.root).permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_TRUE(store.set_consent(false));
  EXPECT_EQ(store.consent(), Consent::Declined);
  write(store.root / "consent", "granted\n");
  EXPECT_EQ(store.consent(), Consent::Unset);
}

TEST(PhotoModelStore, StagedBytesCountFinishedAndPartFilesUpToTheirSizes) {
  ostrel::testing::TempFolder folder("model-store");
  Store store{folder.path()};
  const Manifest m = manifest();
  EXPECT_EQ(store.staging(m).filename(), "m-0123456789ab.staging");
  EXPECT_EQ(store.staged_bytes(m), 0u);
  write(store.staging(m) / "a.part", "1234");
  write(store.staging(m) / "b/c", "123456789");  // longer than its size counts as its size
  EXPECT_EQ(store.staged_bytes(m), 9u);
  ASSERT_TRUE(store.discard_staged(m));
  EXPECT_EQ(store.staged_bytes(m), 0u);
}

TEST(PhotoModelStore, InstalledOnlyWithTheExactManifestAndRetiredAside) {
  ostrel::testing::TempFolder folder("model-store");
  Store store{folder.path()};
  const Manifest m = manifest();
  EXPECT_TRUE(store.retire(m));  // nothing installed: nothing to do
  EXPECT_FALSE(fs::exists(store.root / "m.removing"));
  EXPECT_TRUE(store.purge(m));
  std::string changed = m.text;
  changed.back() = ' ';
  write(store.root / "m" / "model.json", changed);
  EXPECT_FALSE(store.installed(m));
  write(store.root / "m" / "model.json", m.text);
  EXPECT_EQ(store.installed(m), store.root / "m");
  ASSERT_TRUE(store.retire(m));
  EXPECT_FALSE(store.installed(m));
  EXPECT_TRUE(fs::exists(store.root / "m.removing" / "model.json"));
  ASSERT_TRUE(store.purge(m));
  EXPECT_FALSE(fs::exists(store.root / "m.removing"));
}

TEST(PhotoModelStore, DigestsCompareWithoutCase) {
  ostrel::testing::TempFolder folder("model-store");
  write(folder.path() / "f", "abc");
  auto digest = sha256_file(folder.path() / "f");
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string upper = *digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(same_digest(*digest, upper));
  EXPECT_FALSE(sha256_file(folder.path() / "missing"));
}

}  // namespace
}  // namespace ostrel::photo_model
