// Signatures made by Debian's minisign verify against the key it made, in
// both its formats; anything changed or signed by another key does not.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "desktop/updates/minisign.h"
#include "desktop/updates/tests/test_folders.h"
#include "testing/update_releases.h"

namespace ostrel::minisign {
namespace {

using app_update::test::fresh_folder;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The signature file's text, changed by `change`, in the feed's form again.
std::string altered(const std::string& signature, const std::function<void(std::string&)>& change) {
  std::string text;
  static const std::string kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : signature) {
    if (c == '=') break;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(kDigits.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      text += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  change(text);
  return base64::encode(text);
}

TEST(Minisign, SignaturesOfDebiansMinisignVerifyInBothFormats) {
  auto dir = fresh_folder("minisign");
  auto signer = testing::ReleaseSigner::create(dir);
  ASSERT_TRUE(signer) << signer.error();
  ASSERT_EQ(signer->public_key().size(), 152u);
  auto key = parse_public_key(signer->public_key());
  ASSERT_TRUE(key) << key.error();
  Bytes content = testing::tar_gz(testing::app_folder("ostrel", "program"));
  for (bool legacy : {false, true}) {
    auto signature = signer->sign(content, legacy);
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_TRUE(verify(*key, content, *signature)) << (legacy ? "legacy" : "prehashed");
  }
  std::filesystem::remove_all(dir);
}

TEST(Minisign, AnythingChangedOrSignedByAnotherKeyIsRefused) {
  auto dir = fresh_folder("minisign");
  auto signer = *testing::ReleaseSigner::create(dir / "one");
  auto other = *testing::ReleaseSigner::create(dir / "two");
  auto key = *parse_public_key(signer.public_key());
  Bytes content = bytes_of("the archive");
  Bytes changed = content;
  changed.back() ^= 1;
  std::string good = *signer.sign(content);
  std::string good_legacy = *signer.sign(content, true);

  struct Case {
    const char* name;
    Bytes content;
    std::string signature;
  };
  const Case cases[] = {
      {"one changed byte", changed, good},
      {"one changed byte, legacy", changed, good_legacy},
      {"signed by another key", content, *other.sign(content)},
      {"another trusted comment", content,
       altered(good, [](std::string& t) { t.replace(t.find("test release"), 12, "evil release"); })},
      {"an unknown algorithm", content, altered(good, [](std::string& t) {
         auto line = t.find('\n') + 1;
         t.replace(line, 2, "Ez");
       })},
      {"not base64", content, "not base64 at all!"},
      {"empty", content, ""},
      {"the signature file without encoding", content, "untrusted comment: x\nRW\n"},
  };
  for (const auto& c : cases) EXPECT_FALSE(verify(key, c.content, c.signature)) << c.name;
  std::filesystem::remove_all(dir);
}

TEST(Minisign, KeysThatAreNotMinisignPublicKeysAreRefused) {
  const std::string cases[] = {
      "",
      "bm90IGEga2V5",  // "not a key"
      base64::encode("untrusted comment: minisign public key 0\nRWQ=\n"),
      base64::encode("no comment\nRWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3\n"),
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_public_key(c)) << c;
}

}  // namespace
}  // namespace ostrel::minisign
