// The program's own contact photo write against the fake account and
// storage services: declare, upload to the signed address, confirm, and
// each refusal on the way.
#include <gtest/gtest.h>

#include "core/crypto.h"
#include "testing/contacts_fixture.h"
#include "desktop/sources/source_avatars/avatar_roads.h"
#include "desktop/sources/source_avatars/tests/avatar_test_support.h"
#include "testing/fake_avatar_service.h"

namespace ostrel::source_avatars {
namespace {

using json::Json;
using ostrel::testing::FakeAvatarService;
using ostrel_contacts::testing::ContactsApp;
using ostrel_contacts::testing::kOwner;

using testing::kAda;
constexpr char kNotYet[] = "Your Ostrel account cannot save photos from this computer yet. Try again after Ostrel updates.";
constexpr char kNotSaved[] = "Ostrel did not save this photo. Try again.";
constexpr char kDeclare[] = "/api/v1/desktop/person-photo";
constexpr char kComplete[] = "/api/v1/desktop/person-photo/complete";

class PhotoUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::grant_avatars(c, avatars);
  }
  std::string set() { return set(photo); }
  std::string set(const std::string& bytes) {
    auto written = c.t.run(roads(c.t.app)->set_person_photo(c.t.app, kOwner, kAda, "image/jpeg", bytes));
    return written ? "saved" : written.error();
  }
  std::size_t count(const char* method, const char* path) { return c.service.requests_to(method, path).size(); }

  ContactsApp c;
  FakeAvatarService avatars{c.service};
  std::string photo = std::string("\xFF\xD8\xFF", 3) + "ada";
};

TEST_F(PhotoUpload, NewBytesAreDeclaredUploadedAndConfirmedHeldBytesOnlyDeclared) {
  EXPECT_EQ(set(), "saved");
  auto declared = c.service.requests_to("POST", kDeclare);
  ASSERT_EQ(declared.size(), 1u);
  EXPECT_EQ(Json::parse(declared[0].body), Json({{"personId", kAda},
                                                 {"sha256", crypto::sha256_hex(photo)},
                                                 {"mime", "image/jpeg"},
                                                 {"bytes", photo.size()}}));
  EXPECT_EQ(declared[0].header("authorization"), "Bearer access-1");
  auto puts = c.service.requests_to("PUT", FakeAvatarService::kUploadPath);
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].body, photo);
  EXPECT_EQ(puts[0].header("content-type"), "image/jpeg");
  EXPECT_EQ(puts[0].header("x-upsert"), "true");
  EXPECT_EQ(puts[0].header("authorization"), "");  // the signed address is the only credential
  EXPECT_EQ(Json::parse(c.service.requests_to("POST", kComplete)[0].body),
            Json({{"personId", kAda}, {"mime", "image/jpeg"}, {"sha256", crypto::sha256_hex(photo)}}));

  EXPECT_EQ(set(), "saved");  // now held: declared only
  EXPECT_EQ(count("POST", kDeclare), 2u);
  EXPECT_EQ(count("PUT", FakeAvatarService::kUploadPath), 1u);
  EXPECT_EQ(count("POST", kComplete), 1u);
}

TEST_F(PhotoUpload, EachRefusalHasItsText) {
  struct Case {
    const char* name;
    unsigned declare, put, complete;
    std::optional<Json> url;
    std::string text;
    std::size_t puts, completions;
  } cases[] = {
      {"declare 403", 403, 200, 200, {}, "AVATARS_GRANT_REQUIRED", 0, 0},
      {"declare 501", 501, 200, 200, {}, kNotYet, 0, 0},
      {"declare 500", 500, 200, 200, {}, kNotSaved, 0, 0},
      {"no signed address", 0, 200, 200, Json(), kNotSaved, 0, 0},
      {"another host", 0, 200, 200,
       Json("http://127.0.0.2:1/storage/v1/object/upload/sign/ostrel-private/profileImages/a.jpg?token=t"), kNotSaved,
       0, 0},
      {"upload 500", 0, 500, 200, {}, "The photo could not be uploaded. Try again.", 1, 0},
      {"completion 403", 0, 200, 403, {}, kNotSaved, 1, 1},
      {"completion 501", 0, 200, 501, {}, kNotYet, 1, 1},
  };
  std::size_t puts = 0, completions = 0;
  for (const auto& k : cases) {
    avatars.declare_status = k.declare;
    avatars.put_status = k.put;
    avatars.complete_status = k.complete;
    avatars.signed_url = k.url;
    std::string bytes = photo + k.name;  // new bytes each time: never held
    EXPECT_EQ(set(bytes), k.text) << k.name;
    puts += k.puts;
    completions += k.completions;
    EXPECT_EQ(count("PUT", FakeAvatarService::kUploadPath), puts) << k.name;
    EXPECT_EQ(count("POST", kComplete), completions) << k.name;
  }
}

TEST_F(PhotoUpload, WithoutTheAvatarsGrantNothingIsSent) {
  testing::grant_avatars(c, avatars, {"contacts.read"});
  EXPECT_EQ(set(), "AVATARS_GRANT_REQUIRED");
  EXPECT_EQ(count("POST", kDeclare), 0u);
}

}  // namespace
}  // namespace ostrel::source_avatars
