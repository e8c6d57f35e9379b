#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "core/bytes.h"
#include "core/crypto.h"
#include "worker_session.h"
#include "store/replica.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;

constexpr std::int64_t kNow = 1'700'000'000;

Json avatars(const char* operation, Json args, std::int64_t now = kNow) {
  return {{"command", "source_avatars"}, {"operation", operation}, {"args", std::move(args)}, {"now", now}};
}

// A JPEG-looking picture: FF D8 FF, then `tag` spelled out, padded to `size` bytes.
Bytes picture(const std::string& tag, std::size_t size = 0) {
  std::string text = "\xFF\xD8\xFF" + tag;
  if (text.size() < size) text.resize(size, ' ');
  return Bytes(text.begin(), text.end());
}

std::string hex(const Bytes& b) { return to_hex(ByteView(b.data(), b.size())); }
std::string digest(const Bytes& b) { return to_hex(crypto::sha256(ByteView(b.data(), b.size()))); }

Json entry(const std::string& key, const Bytes& jpeg, const std::string& origin = "o1", Json observed = nullptr) {
  Json e = {{"handleKey", key}, {"origin", origin}, {"jpeg", hex(jpeg)}};
  if (!observed.is_null()) e["observedAt"] = std::move(observed);
  return e;
}

Json put(const std::string& source, Json items, std::int64_t now = kNow) {
  return avatars("put", {{"source", source}, {"items", std::move(items)}}, now);
}

Json due(Json scope = nullptr, std::int64_t now = kNow) {
  Json args = Json::object();
  if (!scope.is_null()) args["scope"] = std::move(scope);
  return avatars("due", std::move(args), now);
}

Json finish(const char* outcome, Json items, Json retry_at = nullptr, std::int64_t now = kNow) {
  Json args = {{"outcome", outcome}, {"items", std::move(items)}};
  if (!retry_at.is_null()) args["retryAt"] = std::move(retry_at);
  return avatars("finish", std::move(args), now);
}

Json picture_ref(const std::string& source, const Bytes& jpeg) { return {{"source", source}, {"sha256", digest(jpeg)}}; }

Json lookup(Json keys, Json sources) { return avatars("lookup", {{"keys", std::move(keys)}, {"sources", std::move(sources)}}); }

Json link(const std::string& instagram_id, const std::string& person) {
  return {{"command", "instagram_contact_link"}, {"instagram_id", instagram_id}, {"operation", "save"}, {"person_id", person}};
}

Json put_answer(int saved, int changed) { return {{"changed", changed}, {"saved", saved}}; }

class SourceAvatars : public ::testing::Test {
 protected:
  std::vector<Json> run(const std::vector<Json>& actions) { return answers(store, actions); }
  Json one(const Json& action) { return run({action}).front(); }
  StoreSession store;
};

TEST_F(SourceAvatars, HandleKeysFollowTheirFormsAndFitTheirSource) {
  std::string long_address = "email:" + std::string(319, 'a') + "@b.cd";  // 330 bytes
  struct Case {
    const char* source;
    std::string key;
    bool valid;
  };
  const Case cases[] = {
      {"instagram", "instagram:0" + std::string(19, '1'), true},
      {"instagram", "instagram:" + std::string(21, '1'), false},
      {"instagram", "instagram:", false},
      {"instagram", "phone:+15550100", false},
      {"imessage", "instagram:12", false},
      {"imessage", "phone:+1234567", true},
      {"whatsapp", "phone:+123456789012345", true},
      {"whatsapp", "phone:+1234567890123456", false},
      {"imessage", "phone:+123456", false},
      {"imessage", "phone:+0123456", false},
      {"imessage", "phone:+12345a7", false},
      {"contacts", "email:a@b.c", true},
      {"contacts", "email:\xC3\xA9@b.c", true},
      {"contacts", "email:\xC3\x89@b.c", false},
      {"contacts", "email:@b.c", false},
      {"contacts", "email:A@b.c", false},
      {"contacts", "email:a@b@c.d", false},
      {"contacts", "email:a@bc", false},
      {"contacts", "email:a\xC2\xA0" "b@c.d", false},
      {"contacts", "email:a\tb@c.d", false},
      {"contacts", long_address, true},
      {"contacts", "email:a" + long_address.substr(6), false},
      {"contacts", "tel:+1234567", false},
  };
  std::vector<Json> actions;
  for (const auto& c : cases) actions.push_back(put(c.source, {entry(c.key, picture("k"))}));
  auto a = run(actions);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(a[i], cases[i].valid ? put_answer(1, 1) : error("InvalidPage")) << cases[i].key;
  }
}

TEST_F(SourceAvatars, APutChecksEveryEntryBeforeWritingAny) {
  Bytes ok = picture("ok");
  struct Case {
    const char* name;
    Json bad;
  };
  Json upper = entry("phone:+15550101", ok);
  upper["jpeg"] = "FFD8FF";
  Json odd = entry("phone:+15550101", ok);
  odd["jpeg"] = "ffd8ff0";
  Json numeric_jpeg = entry("phone:+15550101", ok);
  numeric_jpeg["jpeg"] = 5;
  const Case cases[] = {
      {"two bytes", entry("phone:+15550101", Bytes{0xFF, 0xD8})},
      {"131073 bytes", entry("phone:+15550101", picture("big", 131'073))},
      {"not a JPEG start", entry("phone:+15550101", Bytes{0xFF, 0xD8, 0x00, 0x01})},
      {"upper-case hex", upper},
      {"odd hex", odd},
      {"jpeg not text", numeric_jpeg},
      {"empty origin", entry("phone:+15550101", ok, "")},
      {"129-byte origin", entry("phone:+15550101", ok, std::string(129, 'o'))},
      {"origin with a space", entry("phone:+15550101", ok, "a b")},
      {"key that does not fit", entry("instagram:5", ok)},
  };
  std::vector<Json> actions;
  for (const auto& c : cases) actions.push_back(put("imessage", {entry("phone:+15550100", ok), c.bad}));
  actions.push_back(put("Imessage", Json::array()));
  actions.push_back(put("imessage", Json(std::vector<Json>(201, entry("phone:+15550100", ok)))));
  actions.push_back(avatars("fingerprints", {{"source", "imessage"}}));
  actions.push_back(put("imessage", {entry("phone:+15550100", Bytes{0xFF, 0xD8, 0xFF}), entry("phone:+15550102", picture("x", 131'072))}));
  actions.push_back(put("imessage", Json::array()));
  auto a = run(actions);
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(a[i], error("InvalidPage")) << cases[i].name;
  std::size_t n = std::size(cases);
  EXPECT_EQ(a[n], error("InvalidPage"));
  EXPECT_EQ(a[n + 1], error("InvalidPage"));
  EXPECT_EQ(a[n + 2], Json({{"fingerprints", Json::object()}}));
  EXPECT_EQ(a[n + 3], put_answer(2, 2));
  EXPECT_EQ(a[n + 4], put_answer(0, 0));
}

TEST_F(SourceAvatars, AnObservedTimeMoreThanADayAheadIsReplacedByNow) {
  struct Case {
    const char* name;
    Json observed;
    std::int64_t stored;
  };
  const Case cases[] = {
      {"a day ahead", kNow + 86'400, kNow + 86'400},
      {"a second more", kNow + 86'401, kNow},
      {"zero", 0, kNow},
      {"negative", -5, kNow},
      {"fraction", 1.5, kNow},
      {"text", "1", kNow},
      {"earlier", 5, 5},
  };
  std::vector<Json> actions;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::string key = numbered("phone:+1555010", i);
    actions.push_back(put("whatsapp", {entry(key, picture(key), "o", cases[i].observed)}));
    actions.push_back(lookup({key}, {"whatsapp"}));
  }
  auto a = run(actions);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::string key = numbered("phone:+1555010", i);
    EXPECT_EQ(a[2 * i + 1]["photos"][key][0]["observedAt"], cases[i].stored) << cases[i].name;
  }
}

TEST_F(SourceAvatars, PicturesAreDueUntilUploadedAndRetriedAfterTheirTime) {
  scan_contacts(store, {contact("p1", "Ann", {{"communication_handles", {"phone:+15550100"}}}),
                        contact("p2", "Bo", {{"communication_handles", {"phone:+15550199"}}}),
                        contact("p3", "Cy", {{"communication_handles", {"phone:+15550199"}}})});
  Bytes ann = picture("ann"), shared = picture("shared"), twice = picture("twice"), insta = picture("insta");
  auto a = run({
      link("42", "p1"),
      put("imessage", {entry("phone:+15550100", ann), entry("phone:+15550199", twice)}, kNow - 10),
      put("instagram", {entry("instagram:42", insta), entry("instagram:43", shared)}, kNow - 5),
      put("whatsapp", {entry("phone:+15550100", shared), entry("phone:+15550101", shared)}, kNow),
      due(),
      due("linked_instagram"),
      due("sometimes"),
      due(5),
  });
  const Json& items = a[4]["items"];
  ASSERT_EQ(items.size(), 6u);
  // Newest seen first, equal times by digest.
  EXPECT_EQ(items[0]["source"], "whatsapp");
  EXPECT_EQ(items[2]["seenAt"], kNow - 5);
  EXPECT_EQ(items[5]["seenAt"], kNow - 10);
  std::set<std::string> hashes;
  for (const auto& item : items) {
    EXPECT_FALSE(item.contains("handleKey"));
    hashes.insert(item["handleHash"]);
    EXPECT_EQ(item["handleHash"].get<std::string>().size(), 64u);
  }
  EXPECT_EQ(hashes.size(), 6u);
  Json insta_item;
  for (const auto& item : items) {
    if (item["sha256"] == digest(insta)) insta_item = item;
  }
  EXPECT_EQ(insta_item["personId"], "p1");
  EXPECT_EQ(insta_item["jpeg"], hex(insta));
  EXPECT_EQ(insta_item["bytes"], insta.size());
  EXPECT_EQ(insta_item["observedAt"], kNow - 5);
  for (const auto& item : items) {
    if (item["sha256"] == digest(ann)) {
      EXPECT_EQ(item["personId"], "p1");
    }
    if (item["sha256"] == digest(twice)) {
      EXPECT_EQ(item["personId"], nullptr);  // two contacts carry it
    }
  }
  EXPECT_EQ(a[5]["items"].size(), 1u);
  EXPECT_EQ(a[5]["items"][0]["sha256"], digest(insta));
  EXPECT_EQ(a[6], error("InvalidPage"));
  EXPECT_EQ(a[7]["items"].size(), 6u);

  // A later run of the same store gives the same hashes.
  auto again = run({due()});
  EXPECT_EQ(again[0]["items"], items);
  StoreSession other;
  auto other_items = answers(other, {put("whatsapp", {entry("phone:+15550100", shared)}), due()})[1]["items"];
  EXPECT_NE(other_items[0]["handleHash"], items[0]["handleHash"]);

  auto b = run({
      finish("uploaded", {picture_ref("whatsapp", shared)}),
      finish("retry", {picture_ref("imessage", ann), picture_ref("imessage", ann)}),
      finish("retry", {picture_ref("imessage", twice)}, -1),
      finish("retry", {picture_ref("instagram", shared)}, 1.5),
      due(nullptr, kNow + 899),
      due(nullptr, kNow + 900),
      finish("retry", {picture_ref("whatsapp", shared)}, 1),
      due(nullptr, kNow + 10'000),
      avatars("settings", Json::object()),
  });
  EXPECT_EQ(b[0], Json({{"finished", 1}}));
  EXPECT_EQ(b[1], Json({{"finished", 2}}));
  std::set<std::string> due_now;
  for (const auto& item : b[4]["items"]) due_now.insert(item["sha256"]);
  EXPECT_EQ(due_now, (std::set<std::string>{digest(twice), digest(insta)}));
  EXPECT_EQ(b[5]["items"].size(), 4u);
  // An uploaded picture, under either of its handles, is not queued again.
  EXPECT_EQ(b[7]["items"].size(), 4u);
  EXPECT_EQ(b[8]["pending"], 4);
  EXPECT_EQ(b[8]["uploaded"], 2);
  EXPECT_EQ(b[8]["handles"], 6);
}

TEST_F(SourceAvatars, AFinishIsAllOrNothing) {
  Bytes p = picture("p");
  auto a = run({
      put("imessage", {entry("phone:+15550100", p)}),
      finish("uploaded", {picture_ref("imessage", p), {{"source", "imessage"}, {"sha256", std::string(63, 'a')}}}),
      finish("uploaded", Json(std::vector<Json>(21, picture_ref("imessage", p)))),
      finish("uploaded", {{{"source", "imessage"}, {"sha256", std::string(64, 'A')}}}),
      finish("sideways", {picture_ref("imessage", p)}),
      finish("sideways", Json::array()),
      avatars("finish", {{"items", Json::array()}}),
      avatars("settings", nullptr),
  });
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(a[i], error("InvalidPage")) << i;
  EXPECT_EQ(a[5], Json({{"finished", 0}}));
  EXPECT_EQ(a[6], error("InvalidPage"));
  EXPECT_EQ(a[7]["pending"], 1);
}

TEST_F(SourceAvatars, TimesNearTheEndOfTheRangeDoNotWrapAround) {
  constexpr std::int64_t kLate = std::numeric_limits<std::int64_t>::max() - 10;
  Bytes p = picture("p");
  auto a = run({
      put("imessage", {entry("phone:+15550100", p, "o", kLate + 5)}, kLate),
      lookup({"phone:+15550100"}, {"imessage"}),
      finish("retry", {picture_ref("imessage", p)}, nullptr, kLate),
      due(nullptr, kLate),
  });
  EXPECT_EQ(a[1]["photos"]["phone:+15550100"][0]["observedAt"], kLate + 5);
  EXPECT_EQ(a[3], Json({{"items", Json::array()}}));
}

TEST_F(SourceAvatars, AHandleKeepsFivePicturesAndTheStore5000) {
  std::vector<Json> same_time;
  for (int i = 0; i < 6; ++i) same_time.push_back(entry("phone:+15550100", picture(numbered("p", i))));
  std::string highest;
  for (int i = 0; i < 6; ++i) highest = std::max(highest, digest(picture(numbered("p", i))));
  std::vector<Json> actions{put("imessage", same_time)};
  for (int i = 0; i < 6; ++i) actions.push_back(put("contacts", {entry("email:a@b.c", picture(numbered("c", i)))}, kNow + i));
  actions.push_back(avatars("image", {{"source", "contacts"}, {"sha256", digest(picture("c0"))}}));
  actions.push_back(avatars("image", {{"source", "contacts"}, {"sha256", digest(picture("c1"))}}));
  actions.push_back(avatars("image", {{"source", "imessage"}, {"sha256", highest}}));
  actions.push_back(avatars("settings", Json::object()));
  auto a = run(actions);
  EXPECT_EQ(a[7], Json({{"handleKey", nullptr}, {"jpeg", nullptr}}));
  EXPECT_EQ(a[8], Json({{"handleKey", "email:a@b.c"}, {"jpeg", hex(picture("c1"))}}));
  EXPECT_EQ(a[9], Json({{"handleKey", nullptr}, {"jpeg", nullptr}}));
  EXPECT_EQ(a[10]["pending"], 10);

  std::vector<Json> fill;
  for (int batch = 0; batch < 25; ++batch) {
    std::vector<Json> entries;
    for (int i = 0; i < 200; ++i) {
      std::string key = numbered("phone:+1", 2'000'000 + batch * 200 + i);
      entries.push_back(entry(key, picture(key)));
    }
    fill.push_back(put("whatsapp", entries, kNow + 100 + batch));
  }
  fill.push_back(avatars("settings", Json::object()));
  fill.push_back(avatars("image", {{"source", "contacts"}, {"sha256", digest(picture("c5"))}}));
  fill.push_back(avatars("image", {{"source", "whatsapp"}, {"sha256", digest(picture("phone:+12000000"))}}));
  auto b = run(fill);
  EXPECT_EQ(b[25]["pending"], 5'000);
  EXPECT_EQ(b[26]["jpeg"], nullptr);
  EXPECT_EQ(b[27]["handleKey"], "phone:+12000000");
}

TEST_F(SourceAvatars, ThePictureOfAHandleIsRefreshedNotQueuedAgain) {
  Bytes p = picture("p");
  auto a = run({
      put("imessage", {entry("phone:+15550100", p, "first")}),
      finish("uploaded", {picture_ref("imessage", p)}),
      put("imessage", {entry("phone:+15550100", p, "second"), entry("phone:+15550100", p, "third")}, kNow + 5),
      avatars("fingerprints", {{"source", "imessage"}}),
      avatars("fingerprints", {{"source", "contacts"}}),
      avatars("fingerprints", {{"source", "Contacts"}}),
      avatars("settings", Json::object()),
      lookup({"phone:+15550100"}, {"imessage"}),
  });
  EXPECT_EQ(a[2], put_answer(2, 2));
  EXPECT_EQ(a[3], Json({{"fingerprints", {{"phone:+15550100", "third"}}}}));
  EXPECT_EQ(a[4], Json({{"fingerprints", Json::object()}}));
  EXPECT_EQ(a[5], error("InvalidPage"));
  EXPECT_EQ(a[6]["uploaded"], 1);
  EXPECT_EQ(a[6]["pending"], 0);
  EXPECT_EQ(a[7]["photos"]["phone:+15550100"][0]["seenAt"], kNow + 5);
  EXPECT_EQ(a[7]["photos"]["phone:+15550100"][0]["observedAt"], kNow);
}

TEST_F(SourceAvatars, ALookupSpendsAtMostSixMebibytesOfHex) {
  std::vector<Json> actions;
  Json keys = Json::array();
  for (int i = 0; i < 25; ++i) {
    std::string key = numbered("phone:+1555020", 10 + i);
    actions.push_back(put("whatsapp", {entry(key, picture(key, 131'000))}));
    keys.push_back(key);
  }
  actions.push_back(put("whatsapp", {entry("phone:+15550300", picture("small"))}));
  actions.push_back(put("imessage", {entry("phone:+15550300", picture("other"))}));
  keys.push_back("phone:+15550300");
  keys.push_back("not a key");
  actions.push_back(lookup(keys, {"whatsapp"}));
  actions.push_back(lookup({"phone:+15550300", "phone:+15550300"}, {"imessage", "whatsapp", "imessage"}));
  actions.push_back(lookup({"phone:+15550300"}, {"WhatsApp"}));
  actions.push_back(lookup(Json(std::vector<std::string>(201, "phone:+15550300")), {"imessage"}));
  actions.push_back(lookup({"phone:+15550300"}, {"imessage", "imessage", "imessage", "imessage", "imessage"}));
  actions.push_back(lookup({"phone:+15550300"}, nullptr));
  auto a = run(actions);
  const Json& photos = a[27]["photos"];
  EXPECT_EQ(photos.size(), 25u);  // 24 large pictures nearly fill the budget; the small one still fits
  EXPECT_FALSE(photos.contains("phone:+155502034"));
  EXPECT_EQ(photos["phone:+15550300"][0]["jpeg"], hex(picture("small")));
  const Json& both = a[28]["photos"]["phone:+15550300"];
  ASSERT_EQ(both.size(), 3u);
  EXPECT_EQ(both[0]["source"], "imessage");
  EXPECT_EQ(both[1]["source"], "whatsapp");
  EXPECT_EQ(both[2]["sha256"], digest(picture("other")));
  for (int i = 29; i <= 32; ++i) EXPECT_EQ(a[i], error("InvalidPage")) << i;
}

TEST_F(SourceAvatars, SettingsAndRunRecords) {
  Bytes insta = picture("i"), phone = picture("m");
  auto a = run({
      avatars("settings", Json::object()),
      put("instagram", {entry("instagram:7", insta)}),
      put("imessage", {entry("phone:+15550100", phone)}),
      finish("retry", {picture_ref("instagram", insta), picture_ref("imessage", phone)}, kNow + 1'000'000),
      due(),
      avatars("settings", {{"linkedInstagram", true}}),
      due(),
      avatars("settings", {{"linkedInstagram", false}, {"sync", "yes"}}),
      avatars("settings", {{"sync", true}}),
      due(),
      avatars("record", {{"error", "network_down"}}, kNow + 7),
      avatars("settings", {{"sync", nullptr}}),
  });
  EXPECT_EQ(a[0], Json({{"handles", 0}, {"lastError", nullptr}, {"lastRunAt", nullptr}, {"linkedInstagram", true},
                        {"pending", 0}, {"sync", false}, {"uploaded", 0}}));
  EXPECT_EQ(a[4]["items"].size(), 0u);
  EXPECT_EQ(a[5]["linkedInstagram"], true);
  EXPECT_EQ(a[5]["sync"], false);
  ASSERT_EQ(a[6]["items"].size(), 1u);
  EXPECT_EQ(a[6]["items"][0]["source"], "instagram");
  EXPECT_EQ(a[7], error("InvalidPage"));
  EXPECT_EQ(a[9]["items"].size(), 2u);
  EXPECT_EQ(a[10], Json({{"recorded", true}}));
  EXPECT_EQ(a[11], Json({{"handles", 2}, {"lastError", "network_down"}, {"lastRunAt", kNow + 7}, {"linkedInstagram", false},
                         {"pending", 2}, {"sync", true}, {"uploaded", 0}}));

  struct Code {
    Json given;
    Json stored;
  };
  const Code codes[] = {
      {std::string(40, 'a'), std::string(40, 'a')},
      {std::string(41, 'a'), nullptr},
      {"Network", nullptr},
      {"error_2", nullptr},
      {"two words", nullptr},
      {"", ""},
      {5, nullptr},
      {nullptr, nullptr},
  };
  for (const auto& c : codes) {
    StoreSession fresh;
    Json args = Json::object();
    if (!c.given.is_null()) args["error"] = c.given;
    auto r = answers(fresh, {avatars("record", args), avatars("settings", Json::object())});
    EXPECT_EQ(r[1]["lastError"], c.stored) << c.given;
    EXPECT_EQ(r[1]["sync"], false);
    EXPECT_EQ(r[1]["linkedInstagram"], true);
  }
}

TEST_F(SourceAvatars, LinkedInstagramPicturesAreOfferedOncePerNewPicture) {
  std::vector<Json> people;
  for (int i = 0; i < 23; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "p%02d", i);
    Json extra = Json::object();
    if (i == 21) extra["profile_image_url"] = "   ";
    if (i == 20) extra["profile_image_url"] = " https://example.test/a.jpg ";
    people.push_back(contact(id, "Person", extra));
  }
  scan_contacts(store, people);
  std::vector<Json> setup;
  for (int i = 0; i < 23; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "p%02d", i);
    setup.push_back(link(std::to_string(100 + i), id));
    setup.push_back(put("instagram", {entry(numbered("instagram:", 100 + i), picture(numbered("a", i)))}));
  }
  // p01 also has a newer link, to an account without a picture.
  setup.push_back(link("901", "p01"));
  run(setup);
  {
    Replica replica = store.open_directly();
    ASSERT_TRUE(replica.db().exec("UPDATE instagram_contact_links SET updated_at=1000+CAST(instagram_id AS INTEGER)"));
  }
  Bytes newer = picture("newer");
  auto a = run({
      avatars("auto_photos", nullptr),
      avatars("auto_photo_set", {{"personId", "p22"}, {"handleKey", "instagram:122"}, {"sha256", digest(picture("a22"))}}),
      avatars("auto_photos", nullptr),
      put("instagram", {entry("instagram:122", newer)}, kNow + 1),
      avatars("auto_photos", nullptr),
      avatars("instagram_links", nullptr),
      avatars("settings", {{"linkedInstagram", false}}),
      avatars("auto_photos", nullptr),
  });
  const Json& first = a[0]["items"];
  ASSERT_EQ(first.size(), 20u);
  // Most recently updated links first; p01's newest link has no picture.
  EXPECT_EQ(first[0]["personId"], "p22");
  EXPECT_EQ(first[0]["autoSha256"], nullptr);
  EXPECT_EQ(first[0]["handleKey"], "instagram:122");
  EXPECT_EQ(first[0]["jpeg"], hex(picture("a22")));
  bool has_p01 = false;
  for (const auto& item : first) has_p01 = has_p01 || item["personId"] == "p01";
  EXPECT_FALSE(has_p01);
  EXPECT_EQ(a[1], Json({{"recorded", true}}));
  const Json& second = a[2]["items"];
  ASSERT_EQ(second.size(), 20u);
  EXPECT_EQ(second[0]["personId"], "p21");
  EXPECT_EQ(second[0]["currentPhoto"], nullptr);
  EXPECT_EQ(second[1]["currentPhoto"], " https://example.test/a.jpg ");
  EXPECT_EQ(second[2]["currentPhoto"], nullptr);
  EXPECT_EQ(second.back()["personId"], "p02");
  EXPECT_EQ(a[4]["items"][0]["personId"], "p22");
  EXPECT_EQ(a[4]["items"][0]["autoSha256"], digest(picture("a22")));
  EXPECT_EQ(a[4]["items"][0]["sha256"], digest(newer));
  EXPECT_EQ(a[5]["links"].size(), 24u);
  EXPECT_EQ(a[5]["links"][0], Json({{"instagramId", "901"}, {"personId", "p01"}}));
  EXPECT_EQ(a[7], Json({{"items", Json::array()}}));

  struct Set {
    const char* name;
    Json args;
  };
  const Set bad[] = {
      {"phone key", {{"personId", "p1"}, {"handleKey", "phone:+15550100"}, {"sha256", std::string(64, 'a')}}},
      {"empty person", {{"personId", ""}, {"handleKey", "instagram:1"}, {"sha256", std::string(64, 'a')}}},
      {"upper-case digest", {{"personId", "p1"}, {"handleKey", "instagram:1"}, {"sha256", std::string(64, 'A')}}},
      {"no digest", {{"personId", "p1"}, {"handleKey", "instagram:1"}}},
  };
  for (const auto& s : bad) EXPECT_EQ(one(avatars("auto_photo_set", s.args)), error("InvalidPage")) << s.name;
}

TEST_F(SourceAvatars, AnOlderSettingsTableGainsTheLinkedInstagramSettingOn) {
  run({avatars("settings", Json::object())});
  {
    Replica replica = store.open_directly();
    ASSERT_TRUE(replica.db().exec(
        "DROP TABLE schema_stamp;DROP TABLE source_avatar_settings;"
        "CREATE TABLE source_avatar_settings(id INTEGER PRIMARY KEY CHECK(id=1),sync INTEGER NOT NULL DEFAULT 0,"
        "updated_at INTEGER NOT NULL DEFAULT 0,last_run_at INTEGER,last_error TEXT);"
        "INSERT INTO source_avatar_settings(id,sync,updated_at) VALUES(1,1,5);"));
  }
  auto a = run({avatars("settings", Json::object())});
  EXPECT_EQ(a[0]["sync"], true);
  EXPECT_EQ(a[0]["linkedInstagram"], true);
}

TEST_F(SourceAvatars, UnknownOperationsAreRefused) {
  for (const char* name : {"all", "PUT", "delete", ""}) EXPECT_EQ(one(avatars(name, Json::object())), error("InvalidPage")) << name;
  EXPECT_EQ(one(Json{{"command", "source_avatars"}, {"operation", "due"}, {"now", 1}}), error("invalid_request"));
  EXPECT_EQ(one(avatars("due", nullptr)), Json({{"items", Json::array()}}));
}

}  // namespace
}  // namespace ostrel::worker::testing
