// Which signed addresses an upload may go to.
#include "desktop/sources/social_mirror/storage_upload.h"

#include <gtest/gtest.h>

namespace ostrel::social_mirror {
namespace {

TEST(UploadUrl, OnlySignedProfileImageAddressesOfTheStorageHostPass) {
  const std::string path = "/storage/v1/object/upload/sign/ostrel-private/profileImages/p/a.jpg";
  struct Case {
    std::string url;
    const char* error;  // null: accepted
  } cases[] = {
      {"https://store.example" + path + "?token=t", nullptr},
      {"HTTPS://Store.Example" + path + "?x=1&token=t", nullptr},
      {"http://store.example" + path + "?token=t", kUnexpectedDestinationText},
      {"https://other.example" + path + "?token=t", kUnexpectedDestinationText},
      {"https://me@store.example" + path + "?token=t", kUnexpectedDestinationText},
      {"https://store.example:444" + path + "?token=t", kUnexpectedDestinationText},
      {"https://store.example:8443" + path + "?token=t", kUnexpectedDestinationText},
      {"https://store.example/storage/v1/object/upload/sign/ostrel-private/other/a.jpg?token=t",
       kUnexpectedDestinationText},
      {"https://store.example" + path + "/../../x?token=t", kUnexpectedDestinationText},
      {"https://store.example" + path, kUnexpectedDestinationText},
      {"https://store.example" + path + "?token=", kUnexpectedDestinationText},
      {"https://store.example" + path + "?token=a&token=b", kUnexpectedDestinationText},
      {"https://store.example" + path + "?token=t#frag", kUnexpectedDestinationText},
      {"store.example" + path, kInvalidUploadUrlText},
      {"https://store.example" + path + "?token=t t", kInvalidUploadUrlText},
  };
  for (const auto& k : cases) {
    auto got = upload_url(k.url, "store.example");
    if (k.error == nullptr) {
      EXPECT_EQ(got, k.url);
    } else {
      EXPECT_EQ(got, std::unexpected(std::string(k.error))) << k.url;
    }
  }
  // Plain http only for a storage host on this computer's loopback.
  EXPECT_TRUE(upload_url("http://127.0.0.1:9000" + path + "?token=t", "127.0.0.1:9000"));
  EXPECT_FALSE(upload_url("https://store.example" + path + "?token=t", ""));
}

}  // namespace
}  // namespace ostrel::social_mirror
