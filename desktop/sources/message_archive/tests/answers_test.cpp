// The readers of outside input on the archive's road: the account
// service's answers (status, batch, completion, signed upload addresses)
// and the Instagram worker's dm_archive reply turned into archive rows, with
// the media checks of the photos and videos it names.
#include <gtest/gtest.h>

#include "core/crypto.h"
#include "desktop/sources/message_archive/account_driver.h"
#include "desktop/sources/message_archive/instagram_archive.h"
#include "desktop/sources/message_archive/service_answers.h"

namespace {

using namespace ostrel::message_archive;
using ostrel::json::Json;

constexpr std::int64_t kNow = 1'800'000'000;
const std::string kA(64, 'a'), kB(64, 'b'), kC(64, 'c');
constexpr char kHost[] = "127.0.0.1:4100";

std::string upload(const std::string& sha, const std::string& query = "?token=t") {
  return std::string("http://") + kHost + std::string(kMediaUploadPrefix) + sha + query;
}

TEST(ArchiveAnswers, StatusTakesOnlyWholeGenerationsFromOneUp) {
  Json answer = {{"sources",
                  {{"imessage", {{"generation", 3}}},
                   {"whatsapp", {{"generation", 0}}},
                   {"instagram", {{"generation", "4"}}},
                   {"telegram", {{"generation", 9'007'199'254'740'992LL}}},
                   {"signal", 5}}}};
  EXPECT_EQ(read_status(answer).generations, (std::map<std::string, std::int64_t>{{"imessage", 3}}));
  EXPECT_TRUE(read_status(Json::array()).generations.empty());
  EXPECT_TRUE(read_status({{"sources", "x"}}).generations.empty());
}

TEST(ArchiveAnswers, ABatchAnswerSettlesOnlyItsOwnRowsAndSignedAddresses) {
  const std::set<std::string> sent = {kA, kB};
  Json answer = {{"synced", {kA, kA, kC, 7}},
                 {"dropped", {kB}},
                 {"uploads",
                  {{{"rowKey", kA}, {"position", 0}, {"sha256", kC}, {"signedUrl", upload(kC)}},
                   {{"rowKey", kC}, {"position", 0}, {"sha256", kC}, {"signedUrl", upload(kC)}},
                   {{"rowKey", kA}, {"position", 1}, {"sha256", kC}, {"signedUrl", upload(kB)}},
                   {{"rowKey", kA}, {"position", 10}, {"sha256", kC}, {"signedUrl", upload(kC)}},
                   {{"rowKey", kA}, {"position", 2}, {"sha256", "C"}, {"signedUrl", upload(kC)}}}}};
  BatchAnswer read = read_batch_answer(answer, sent, kHost);
  EXPECT_EQ(read.settled.synced, std::vector<std::string>{kA});
  EXPECT_EQ(read.settled.dropped, std::vector<std::string>{kB});
  ASSERT_EQ(read.wanted.size(), 1u);
  EXPECT_EQ(read.wanted[0].url, upload(kC));
  // A key both held and refused is taken as refused.
  BatchAnswer both = read_batch_answer({{"synced", {kA}}, {"dropped", {kA}}}, sent, kHost);
  EXPECT_TRUE(both.settled.synced.empty());
  EXPECT_EQ(read_completion({{"synced", {kA, kC}}}, {kA}), std::vector<std::string>{kA});
}

TEST(ArchiveAnswers, UploadAddressesNameTheStorageHostAndOneObject) {
  struct Case {
    std::string url;
    bool taken;
  };
  const std::string path = std::string(kMediaUploadPrefix) + kA;
  const Case cases[] = {
      {upload(kA), true},
      {"https://127.0.0.1:4100" + path + "?token=t", true},
      {"http://127.0.0.2:4100" + path + "?token=t", false},
      {"http://127.0.0.1:4101" + path + "?token=t", false},
      {"http://user@127.0.0.1:4100" + path + "?token=t", false},
      {upload(kA, ""), false},
      {upload(kA, "?token="), false},
      {upload(kA, "?token=a&token=b"), false},
      {upload(kA, "?token=t#x"), false},
      {upload(kA + "/../x"), false},
      {upload(std::string(64, 'A')), false},
      {"http://127.0.0.1:4100/storage/v1/object/upload/sign/ostrel-private/profileImages/" + kA + "?token=t", false},
      {upload(kA, "?token=t t"), false},
      {"ftp://127.0.0.1:4100" + path + "?token=t", false},
  };
  for (const auto& c : cases) EXPECT_EQ(media_upload_url(c.url, kHost).has_value(), c.taken) << c.url;
  EXPECT_FALSE(media_upload_url(upload(kA), ""));
  EXPECT_FALSE(media_upload_url("http://example.com" + path + "?token=t", "example.com")) << "plain http only here";
  // Scheme and host are read in any letters and handed on in small ones.
  EXPECT_EQ(media_upload_url("httpS://127.0.0.1:4100" + path + "?token=T", kHost),
            "https://127.0.0.1:4100" + path + "?token=T");
  EXPECT_EQ(media_upload_url("HTTPS://Storage.Example.COM" + path + "?token=t", "storage.example.com"),
            "https://storage.example.com" + path + "?token=t");
}

TEST(ArchiveAnswers, ABatchCarriesNoLocalPathAndOnlyMediaWhoseBytesMatch) {
  const std::string bytes = "jpeg";
  Json entry = {{"position", 0}, {"mime", "image/jpeg"}, {"bytes", 4}, {"sha256", ostrel::crypto::sha256_hex(bytes)},
                {"locator", "/home/owner/Library/Messages/Attachments/a.jpg"}};
  UploadBatch batch{"imessage", kA, 2, {}};
  batch.rows.push_back({{{"rowKey", kB}, {"attempts", 3}}, {{entry, bytes}, {entry, std::string("changed")},
                                                            {entry, std::nullopt},
                                                            {{{"position", 3}, {"state", "unavailable"}, {"reason", "expired"}}, std::nullopt}}});
  Json payload = batch_payload(batch);
  EXPECT_EQ(payload["generation"], 2);
  const Json& row = payload["rows"][0];
  EXPECT_FALSE(row.contains("attempts"));
  EXPECT_EQ(ostrel::json::dump(row).find("Library"), std::string::npos) << row;
  EXPECT_EQ(row["media"][0], Json({{"position", 0}, {"mime", "image/jpeg"}, {"bytes", 4}, {"sha256", entry["sha256"]}}));
  EXPECT_EQ(row["media"][1]["reason"], "unreadable");
  EXPECT_EQ(row["media"][2]["reason"], "unreadable");
  EXPECT_EQ(row["media"][3], Json({{"position", 3}, {"state", "unavailable"}, {"reason", "expired"}}));
}

Json reply_of(Json messages, Json cursors = {{"v", 2}}) {
  return {{"result", {{"archive", {{"checkedAt", kNow}, {"partial", true}, {"ownerId", "42"},
                                   {"messages", std::move(messages)}, {"cursors", std::move(cursors)}}}}},
          {"inboxEnabled", true}};
}

Json message(Json fields) {
  Json row = {{"id", "5001"}, {"kind", "upsert"}, {"fromOwner", false}, {"at", kNow - 60}, {"revision", 0},
              {"text", "hello"}, {"media", nullptr}, {"threadId", "9"}, {"peerId", "77"},
              {"peerUsername", "ada.lovelace"}, {"provenance", "history"}};
  for (auto& [key, value] : fields.items()) row[key] = value;
  return row;
}

TEST(InstagramArchive, RowsBecomeArchiveRowsUnderTheOwnersAccount) {
  const std::string photo = "https://scontent.cdninstagram.com/v/t51/p.jpg?oe=1";
  auto batch = instagram_batch(
      reply_of(Json::array({message({}),
                            message({{"id", "5002"}, {"fromOwner", true}, {"text", "a\x01" "b\nc"}}),
                            message({{"id", "5003"}, {"text", ""}, {"media", {{"kind", "photo"}, {"url", photo}}}}),
                            message({{"id", "5004"}, {"text", ""}, {"media", {{"kind", "photo"}, {"url", "https://evil.example/p.jpg"}}}}),
                            message({{"id", "5005"}, {"kind", "reaction"}, {"revision", 1'799'999'999'000},
                                     {"text", ""}, {"reaction", {{"actor", "self"}, {"emoji", "❤"}}}}),
                            message({{"id", "x"}}), message({{"at", kNow + 3600}}), message({{"text", ""}}),
                            message({{"kind", "reaction"}, {"reaction", {{"actor", "self"}, {"emoji", ""}}}}),
                            message({{"provenance", "later"}}), 5})),
      kNow);
  ASSERT_TRUE(batch) << batch.error();
  EXPECT_FALSE(batch->skipped);
  EXPECT_EQ(batch->account, "42");
  EXPECT_TRUE(batch->partial);
  EXPECT_EQ(batch->cursor, R"({"v":2})");
  ASSERT_EQ(batch->rows.size(), 5u) << Json(batch->rows);
  EXPECT_EQ(batch->rows[0], Json({{"peer", "77"}, {"nativeId", "5001"}, {"account", "42"}, {"provenance", "history"},
                                  {"revision", 0}, {"kind", "upsert"}, {"sentAt", kNow - 60}, {"title", "ada.lovelace"},
                                  {"direction", "in"}, {"text", "hello"}}));
  EXPECT_EQ(batch->rows[1]["direction"], "out");
  EXPECT_EQ(batch->rows[1]["text"], "a b\nc");
  EXPECT_EQ(batch->rows[2]["downloads"], Json::array({{{"position", 0}, {"kind", "photo"}, {"url", photo}}}));
  EXPECT_FALSE(batch->rows[2].contains("text"));
  EXPECT_EQ(batch->rows[3]["unavailable"], Json::array({{{"position", 0}, {"reason", "unsupported_type"}}}));
  EXPECT_EQ(batch->rows[4]["reaction"], Json({{"actor", "self"}, {"emoji", "❤"}}));
  EXPECT_FALSE(batch->rows[4].contains("text"));
}

// A "partial" that is not a boolean reads as a whole read, instead of
// throwing out of the reader.
TEST(InstagramArchive, APartialMarkThatIsNotABooleanReadsAsWhole) {
  for (const Json& mark : {Json(2), Json("yes"), Json(nullptr), Json::array()}) {
    Json reply = reply_of(Json::array({message({})}));
    reply["result"]["archive"]["partial"] = mark;
    auto batch = instagram_batch(reply, kNow);
    ASSERT_TRUE(batch) << batch.error();
    EXPECT_FALSE(batch->partial) << mark.dump();
  }
}

TEST(InstagramArchive, SkipsPausesAndOtherLinesAreToldApart) {
  auto fresh = instagram_batch({{"result", {{"archiveSkipped", true}, {"reason", "fresh"}, {"retryAt", kNow}}}}, kNow);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->skipped);
  EXPECT_TRUE(fresh->rows.empty());
  EXPECT_EQ(instagram_batch({{"result", {{"archiveSkipped", true}, {"reason", "paused"}}}}, kNow).error(),
            kInstagramPaused);
  for (const Json& line : {Json{{"error", "ValueError"}}, Json::array(), Json{{"result", {{"archive", 1}}}},
                           reply_of(Json::array(), Json::array()), reply_of("x")}) {
    EXPECT_EQ(instagram_batch(line, kNow).error(), kInstagramUnavailable) << line;
  }
  Json other_owner = reply_of(Json::array());
  other_owner["result"]["archive"]["ownerId"] = "4x";
  EXPECT_FALSE(instagram_batch(other_owner, kNow));
}

TEST(InstagramArchive, FetchedMediaPassTheChecksOfTheirKind) {
  const std::string mp4 = std::string("\0\0\0\x18", 4) + "ftypisom" + std::string(20, 'x');
  Json photo = instagram_media_outcome("photo", 200, "image/jpeg", false, false, "\xFF\xD8\xFF");
  EXPECT_EQ(photo, Json({{"mime", "image/jpeg"}, {"bytes", 3}, {"sha256", ostrel::crypto::sha256_hex("\xFF\xD8\xFF")}}));
  EXPECT_EQ(instagram_media_outcome("video", 200, "video/mp4", false, false, mp4)["mime"], "video/mp4");
  EXPECT_EQ(instagram_media_outcome("photo", 200, "text/html", false, false, "<html>"),
            Json({{"unavailable", "unsupported_type"}}));
  EXPECT_EQ(instagram_media_outcome("video", 200, "video/mp4", false, false, "not an mp4"),
            Json({{"unavailable", "unsupported_type"}}));
  EXPECT_EQ(instagram_media_outcome("photo", 200, "image/jpeg", true, false, ""), Json({{"unavailable", "too_large"}}));
  EXPECT_EQ(instagram_media_outcome("photo", 200, "image/jpeg", false, true, "\xFF"), Json({{"retry", true}}));
  EXPECT_EQ(instagram_media_outcome("photo", 404, "image/jpeg", false, false, ""), Json({{"unavailable", "expired"}}));
  EXPECT_EQ(instagram_media_outcome("photo", 503, std::nullopt, false, false, ""), Json({{"retry", true}}));
}

}  // namespace
