// Incremental archive reads of both stores: cursors, paging, edits,
// retractions and reactions, rows that are never archived, and media checks
// within their limits and the read's budget.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "desktop/sources/messages/message_archive_read.h"
#include "desktop/sources/messages/tests/scripted_services.h"
#include "testing/messages_fixtures.h"

namespace {

using namespace ostrel;
using namespace ostrel::message_archive_read;
using ostrel::testing::MessagesFixture;
using ostrel::testing::TempHome;
using ostrel::testing::WhatsAppFixture;
using M = MessagesFixture::Message;
namespace fx = ostrel::testing;

constexpr std::int64_t kNow = 1'800'000'000;                 // Unix seconds
constexpr std::int64_t kBackfill = kNow - 7'776'000;         // 90 days before
constexpr std::int64_t kRecent = kNow - kAppleEpoch - 3600;  // an hour ago, in Apple seconds

std::int64_t nanos(std::int64_t apple_seconds) { return apple_seconds * 1'000'000'000; }

TEST(ArchiveCursor, ParsesEveryFormItKnowsAndNothingElse) {
  const std::int64_t b = (kBackfill - kAppleEpoch) * 1000;
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::string encoded;
  };
  const std::string fallback = R"({"after":0,"changed":[)" + std::to_string(b) + R"(,0],"horizon":null,"since":null,"v":2})";
  const Case cases[] = {
      {"none", std::nullopt, fallback},
      {"blank", "  ", fallback},
      {"plain number", " 42 ", R"({"after":41,"changed":[)" + std::to_string(b) + R"(,0],"horizon":42,"since":)" +
                                    std::to_string(kNow) + R"(,"v":2})"},
      {"zero", "0", R"({"after":0,"changed":[)" + std::to_string(b) + R"(,0],"horizon":0,"since":)" +
                        std::to_string(kNow) + R"(,"v":2})"},
      {"negative number", "-5", fallback},
      {"current form", R"({"after":7,"changed":[-3,2],"horizon":9,"since":100,"v":2})",
       R"({"after":7,"changed":[-3,2],"horizon":9,"since":100,"v":2})"},
      {"absent horizon", R"({"after":7,"changed":[1,2],"v":2})",
       R"({"after":7,"changed":[1,2],"horizon":null,"since":null,"v":2})"},
      {"version 1", R"({"after":7,"changed":[1,2],"v":1})", fallback},
      {"real in changed", R"({"after":7,"changed":[1.5,2],"v":2})", fallback},
      {"negative row in changed", R"({"after":7,"changed":[1,-2],"v":2})", fallback},
      {"after missing", R"({"changed":[1,2],"v":2})", fallback},
      {"three in changed", R"({"after":7,"changed":[1,2,3],"v":2})", fallback},
      {"not JSON", "{after", fallback},
      {"too large", "99999999999999999999", fallback},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cursor::parse(c.text, kBackfill, kNow).encode(), c.encoded) << c.name;
  }
}

TEST(ArchiveMedia, TypesByNameAndLeadingBytes) {
  const std::pair<std::string, std::optional<std::string>> names[] = {
      {"a/IMG.JPG", "image/jpeg"}, {".heic", std::nullopt}, {"x.jpeg.txt", std::nullopt},
      {"clip.MOV", "video/quicktime"}, {"v.m4a", "audio/mp4"}, {"noext", std::nullopt}};
  for (const auto& [name, mime] : names) EXPECT_EQ(mime_for(name), mime) << name;
  auto b = [](std::string s) { return Bytes(s.begin(), s.end()); };
  EXPECT_TRUE(magic_ok("video/quicktime", b(std::string("\0\0\0\x14", 4) + "ftypqt  ")));
  EXPECT_FALSE(magic_ok("video/quicktime", b(std::string("\0\0\0\x14", 4) + "ftypisom")));
  EXPECT_TRUE(magic_ok("video/quicktime", b(std::string("\0\0\0\x08", 4) + "moov")));
  EXPECT_TRUE(magic_ok("video/mp4", b(std::string("\0\0\0\x14", 4) + "ftypisom")));
  EXPECT_FALSE(magic_ok("video/mp4", b(std::string("\0\0\0\x14", 4) + "ftypqt  ")));
  EXPECT_TRUE(magic_ok("application/pdf", b("%PDF-1.7")));
  EXPECT_TRUE(magic_ok("audio/ogg", b("OggS")));
  EXPECT_FALSE(magic_ok("image/jpeg", fx::tiny_png()));
  EXPECT_FALSE(magic_ok("text/plain", b("hello")));
  TempHome home;
  EXPECT_EQ(*attachment_root("messages", home.path()), home.path() / "Library/Messages/Attachments");
  EXPECT_EQ(attachment_root("signal", home.path()).error(), kSourceUnavailable);
  EXPECT_EQ(attachment_root("messages", std::nullopt).error(), kSourceUnavailable);
}

struct MessagesArchive {
  TempHome home;
  MessagesFixture f{home.path()};
  std::int64_t chat = f.direct_chat(f.handle("+15550001"));
  fs::path root = f.attachments();

  ReadResult<Batch> read(const std::optional<std::string>& cursor, std::int64_t now = kNow) {
    return read_imessage(f.database(), root, cursor, kBackfill, now, home.path());
  }
  Batch ok(const std::optional<std::string>& cursor, std::int64_t now = kNow) {
    auto r = read(cursor, now);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : Batch{};
  }
  std::int64_t at(int minutes_ago, M m = {}) {
    m.date = nanos(kRecent + 3600 - minutes_ago * 60);
    if (!m.text && !m.body && m.associated_type == 0) m.text = "text";
    return f.message(chat, m);
  }
};

Json cursor_json(const Batch& b) { return Json::parse(b.cursor); }

TEST(MessagesArchive, FirstReadSetsTheHorizonAndReadsHistory) {
  MessagesArchive a;
  auto first = a.at(30, M{.text = "hello", .from_me = 1});
  auto second = a.at(20, M{.text = "hi back"});
  a.f.message(a.chat, M{.text = "too old", .date = nanos(kBackfill - kAppleEpoch - 10)});
  Batch b = a.ok(std::nullopt);
  ASSERT_EQ(b.rows.size(), 2u);
  EXPECT_EQ(b.rows[0]["nativeId"], a.f.guid_of(first));
  EXPECT_EQ(b.rows[0]["direction"], "out");
  EXPECT_EQ(b.rows[0]["provenance"], "history");
  EXPECT_EQ(b.rows[0]["kind"], "upsert");
  EXPECT_EQ(b.rows[0]["revision"], 0);
  EXPECT_EQ(b.rows[0]["account"], "local");
  EXPECT_TRUE(b.rows[0]["title"].is_null());
  EXPECT_EQ(b.rows[0]["sentAt"], kNow - 30 * 60);
  Json c = cursor_json(b);
  EXPECT_EQ(c["after"], second);
  EXPECT_EQ(c["horizon"], second + 1);
  EXPECT_EQ(c["since"], kNow);
  EXPECT_EQ(b.more, false);

  auto live = a.at(1, M{.text = "new one"});
  Batch next = a.ok(b.cursor, kNow + 60);
  ASSERT_EQ(next.rows.size(), 1u);
  EXPECT_EQ(next.rows[0]["nativeId"], a.f.guid_of(live));
  EXPECT_EQ(next.rows[0]["provenance"], "live");
  EXPECT_TRUE(a.ok(next.cursor, kNow + 120).rows.empty());
}

TEST(MessagesArchive, APlainNumberCursorReadsItsRowOnceMore) {
  MessagesArchive a;
  a.at(30);
  auto n = a.at(20);
  a.at(10);
  Batch b = a.ok(std::to_string(n));
  ASSERT_EQ(b.rows.size(), 2u);
  EXPECT_EQ(b.rows[0]["nativeId"], a.f.guid_of(n));
  EXPECT_EQ(b.rows[0]["provenance"], "history");
  EXPECT_EQ(b.rows[1]["provenance"], "live");
  EXPECT_EQ(cursor_json(b)["v"], 2);
}

TEST(MessagesArchive, PagesThroughLargeHistories) {
  MessagesArchive a;
  ASSERT_TRUE(a.f.db().exec("BEGIN"));
  for (int i = 0; i < 1200; ++i) a.at(50 - i / 100);
  ASSERT_TRUE(a.f.db().exec("COMMIT"));
  std::optional<std::string> cursor;
  std::vector<std::size_t> pages;
  std::set<std::string> seen;
  for (int page = 0; page < 5; ++page) {
    Batch b = a.ok(cursor);
    pages.push_back(b.rows.size());
    for (const auto& r : b.rows) EXPECT_TRUE(seen.insert(r["nativeId"]).second);
    cursor = b.cursor;
    if (!b.more) break;
  }
  EXPECT_EQ(pages, (std::vector<std::size_t>{500, 500, 200}));
  EXPECT_EQ(seen.size(), 1200u);
}

TEST(MessagesArchive, EditsAndRetractionsAfterTheyWereArchived) {
  MessagesArchive a;
  auto edited = a.at(30, M{.text = "first words", .body = fx::attributed_body("first words")});
  auto unsent = a.at(20, M{.text = "regret"});
  auto wiped = a.at(10, M{.text = "typo"});
  Batch b = a.ok(std::nullopt);
  ASSERT_EQ(b.rows.size(), 3u);

  std::int64_t edit_time = kNow - kAppleEpoch + 10;  // Apple seconds, after the first read
  auto update = [&](const std::string& sql, std::int64_t rowid) {
    auto stmt = a.f.db().prepare(sql);
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind(1, rowid));
    ASSERT_TRUE(stmt->run());
  };
  update("UPDATE message SET attributedBody=X'" +
             [] {
               std::string hex;
               for (auto c : fx::attributed_body("better words")) {
                 static const char* d = "0123456789ABCDEF";
                 hex += d[c >> 4];
                 hex += d[c & 15];
               }
               return hex;
             }() +
             "', date_edited=" + std::to_string(nanos(edit_time)) + " WHERE ROWID=?1",
         edited);
  update("UPDATE message SET date_retracted=" + std::to_string(edit_time + 1) + " WHERE ROWID=?1", unsent);
  update("UPDATE message SET text=NULL, attributedBody=NULL, date_edited=" + std::to_string(edit_time + 2) +
             " WHERE ROWID=?1",
         wiped);
  Batch c = a.ok(b.cursor, kNow + 60);
  ASSERT_EQ(c.rows.size(), 3u) << json::dump(Json(c.rows));
  EXPECT_EQ(c.rows[0]["kind"], "upsert");
  EXPECT_EQ(c.rows[0]["text"], "better words");
  EXPECT_EQ(c.rows[0]["revision"], (edit_time + kAppleEpoch) * 1000);
  EXPECT_EQ(c.rows[0]["provenance"], "live");
  EXPECT_EQ(c.rows[1]["kind"], "delete");
  EXPECT_EQ(c.rows[1]["revision"], (edit_time + 1 + kAppleEpoch) * 1000);
  EXPECT_FALSE(c.rows[1].contains("text"));
  EXPECT_EQ(c.rows[2]["kind"], "delete");
  EXPECT_EQ(c.rows[2]["nativeId"], a.f.guid_of(wiped));
  EXPECT_TRUE(a.ok(c.cursor, kNow + 120).rows.empty());
}

TEST(MessagesArchive, ReactionsOnlyAsNewRows) {
  MessagesArchive a;
  auto target = a.at(30, M{.guid = "GUID-T"});
  a.at(20, M{.from_me = 1, .associated_type = 2001, .associated_guid = "p:0/GUID-T"});
  a.at(19, M{.associated_type = 3001, .associated_guid = "bp:GUID-T"});
  a.at(18, M{.associated_type = 2006, .associated_guid = "p:0/GUID-T", .associated_emoji = " \xF0\x9F\x8E\x89 "});
  a.at(17, M{.associated_type = 2006, .associated_guid = "p:0/GUID-T", .associated_emoji = "123456789"});
  a.at(16, M{.associated_type = 2007, .associated_guid = "p:0/GUID-T"});
  a.at(15, M{.date_retracted = 1, .associated_type = 2000, .associated_guid = "p:0/GUID-T"});
  Batch b = a.ok(std::nullopt);
  ASSERT_EQ(b.rows.size(), 4u) << json::dump(Json(b.rows));
  EXPECT_EQ(b.rows[0]["nativeId"], "GUID-T");
  EXPECT_EQ(b.rows[1]["kind"], "reaction");
  EXPECT_EQ(b.rows[1]["nativeId"], "GUID-T");
  EXPECT_EQ(b.rows[1]["reaction"], Json({{"actor", "self"}, {"emoji", "\xF0\x9F\x91\x8D"}}));
  EXPECT_EQ(b.rows[1]["revision"], (kNow - 20 * 60) * 1000);
  EXPECT_EQ(b.rows[1]["media"], Json::array());
  EXPECT_FALSE(b.rows[1].contains("text"));
  EXPECT_EQ(b.rows[2]["reaction"], Json({{"actor", "+15550001"}, {"emoji", nullptr}}));
  EXPECT_EQ(b.rows[3]["reaction"]["emoji"], "\xF0\x9F\x8E\x89");
  (void)target;
}

TEST(MessagesArchive, RowsThatAreNeverArchived) {
  MessagesArchive a;
  auto group = a.f.group_chat({a.f.handle("g1@x.org"), a.f.handle("g2@x.org")});
  a.f.message(group, M{.text = "group", .date = nanos(kRecent)});
  auto link = a.at(30, M{.text = "https://example.org", .balloon = "com.apple.messages.URLBalloonProvider"});
  a.at(29, M{.text = "an app card", .balloon = "com.example.app"});
  a.at(28, M{.text = "expiring audio", .is_expirable = 1});
  a.at(27, M{.text = "group renamed", .item_type = 2});
  a.at(26, M{.text = "future +200s"});
  auto future = a.f.message(a.chat, M{.text = "in 200 s", .date = nanos(kNow - kAppleEpoch + 200)});
  a.f.message(a.chat, M{.text = "in 400 s", .date = nanos(kNow - kAppleEpoch + 400)});
  Batch b = a.ok(std::nullopt);
  std::vector<std::string> texts;
  for (const auto& r : b.rows) texts.push_back(r["text"]);
  EXPECT_EQ(texts, (std::vector<std::string>{"https://example.org", "future +200s", "in 200 s"}));
  EXPECT_EQ(b.rows.back()["sentAt"], kNow);
  (void)link;
  (void)future;
}

TEST(MessagesArchive, ADamagedRowNeverHoldsTheSourceBack) {
  MessagesArchive a;
  auto odd = a.at(30, M{.text = "who sent me", .from_me = std::nullopt});
  auto bad = a.at(20, M{.text = "x"});
  auto stmt = a.f.db().prepare("UPDATE message SET text=CAST(X'6869C328' AS TEXT) WHERE ROWID=?1");
  ASSERT_TRUE(stmt->bind(1, bad));
  ASSERT_TRUE(stmt->run());
  Batch b = a.ok(std::nullopt);
  ASSERT_EQ(b.rows.size(), 2u);
  EXPECT_EQ(b.rows[0]["direction"], "in");
  EXPECT_EQ(b.rows[1]["text"], "hi\xEF\xBF\xBD(");
  EXPECT_EQ(cursor_json(b)["after"], bad);
  (void)odd;
}

TEST(MessagesArchive, OlderLayoutsAndUnreadableStores) {
  MessagesArchive a;
  ASSERT_TRUE(a.f.db().exec("ALTER TABLE message DROP COLUMN date_edited; ALTER TABLE message DROP COLUMN date_retracted"));
  ASSERT_TRUE(a.f.db().exec("INSERT INTO message (guid, text, is_from_me, date) VALUES ('G-old', 'hi', 0, " +
                            std::to_string(nanos(kRecent)) + "); INSERT INTO chat_message_join (chat_id, message_id) "
                            "VALUES (" + std::to_string(a.chat) + ", last_insert_rowid())"));
  Batch b = a.ok(R"({"after":0,"changed":[5,6],"horizon":0,"since":1,"v":2})");
  EXPECT_EQ(b.rows.size(), 1u);
  EXPECT_EQ(cursor_json(b)["changed"], Json({5, 6}));

  TempHome other;
  MessagesFixture minimal(other.path(), MessagesFixture::Layout::Minimal);
  EXPECT_EQ(read_imessage(minimal.database(), a.root, std::nullopt, kBackfill, kNow, other.path()).error(),
            kUnsupportedSchema);
  EXPECT_EQ(read_imessage(other.path() / "none.db", a.root, std::nullopt, kBackfill, kNow, other.path()).error(),
            kSourceMissing);
  EXPECT_EQ(read_imessage(other.path(), a.root, std::nullopt, kBackfill, kNow, other.path()).error(),
            kSourceUnavailable);
  EXPECT_EQ(unreadable_code(other.path() / "none.db"), kSourceMissing);
}

// A file of `size` bytes that begins with `head`, without writing the rest.
void sparse_file(const fs::path& path, std::string_view head, std::int64_t size) {
  fs::create_directories(path.parent_path());
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

const std::string kMp4Head = std::string("\0\0\0\x18", 4) + "ftypisom";

TEST(MessagesArchive, MediaChecks) {
  MessagesArchive a;
  Bytes jpeg = fx::tiny_jpeg();
  a.f.attachment_file("ok/photo.jpg", jpeg);
  a.f.attachment_file("ok/liar.jpg", fx::tiny_png());
  sparse_file(a.root / "big/video.mp4", kMp4Head, 30'000'000);
  sparse_file(a.root / "big/photo.jpg", "\xFF\xD8\xFF", 12'000'000);
  fs::create_symlink(a.root / "ok/photo.jpg", a.root / "ok/link.jpg");
  fx::write_file(a.home.path() / "outside.jpg", jpeg);
  fx::write_file(a.root / "ok/empty.jpg", Bytes{});
  auto with = [&](int minutes, std::optional<std::string> text, std::vector<std::string> files) {
    auto m = a.f.message(a.chat, M{.text = text, .date = nanos(kRecent + 3600 - minutes * 60)});
    for (const auto& file : files) a.f.attachment(m, {.filename = file});
    return m;
  };
  with(40, "photo", {"~/Library/Messages/Attachments/ok/photo.jpg", (a.root / "ok/liar.jpg").string(),
                     "~/Library/Messages/Attachments/ok/link.jpg", (a.home.path() / "outside.jpg").string(),
                     "~/Library/Messages/Attachments/../../outside.jpg", "relative/photo.jpg",
                     "~/Library/Messages/Attachments/ok/empty.jpg"});
  with(30, "a long video", {"~/Library/Messages/Attachments/big/video.mp4"});
  with(20, std::nullopt, {"~/Library/Messages/Attachments/big/photo.jpg"});
  Batch b = a.ok(std::nullopt);
  ASSERT_EQ(b.rows.size(), 2u);
  ASSERT_EQ(b.rows[0]["media"].size(), 1u);
  const Json& media = b.rows[0]["media"][0];
  EXPECT_EQ(media["position"], 0);
  EXPECT_EQ(media["mime"], "image/jpeg");
  EXPECT_EQ(media["bytes"], jpeg.size());
  EXPECT_EQ(media["sha256"], crypto::sha256_hex(std::string(jpeg.begin(), jpeg.end())));
  EXPECT_EQ(media["locator"], fs::canonical(a.root / "ok/photo.jpg").string());
  EXPECT_EQ(b.rows[1]["text"], "a long video");
  EXPECT_EQ(b.rows[1]["media"], Json::array());
}

TEST(MessagesArchive, TheMediaBudgetStopsBeforeARowThatWouldNotFit) {
  MessagesArchive a;
  for (int i = 0; i < 6; ++i) {
    std::string name = "v/clip" + std::to_string(i) + ".mp4";
    sparse_file(a.root / name, kMp4Head, 25'000'000);
    auto m = a.at(60 - i, M{.text = "clip " + std::to_string(i)});
    a.f.attachment(m, {.filename = "~/Library/Messages/Attachments/" + name});
  }
  auto stopped = a.at(40, M{.text = "three more clips"});
  for (int i = 0; i < 3; ++i) {
    std::string name = "w/clip" + std::to_string(i) + ".mp4";
    sparse_file(a.root / name, kMp4Head, 20'000'000);
    a.f.attachment(stopped, {.filename = "~/Library/Messages/Attachments/" + name});
  }
  a.at(30, M{.text = "after them"});
  Batch b = a.ok(std::nullopt);
  EXPECT_EQ(b.rows.size(), 6u);
  EXPECT_EQ(b.more, true);
  EXPECT_EQ(cursor_json(b)["after"], stopped - 1);
  Batch next = a.ok(b.cursor);
  ASSERT_EQ(next.rows.size(), 2u);
  EXPECT_EQ(next.rows[0]["media"].size(), 3u);
}

struct WhatsAppArchive {
  TempHome home;
  WhatsAppFixture f;
  std::int64_t chat;
  explicit WhatsAppArchive(WhatsAppFixture::Markers markers = WhatsAppFixture::Markers::Present)
      : f(home.path(), markers), chat(f.chat({.jid = "15550001@s.whatsapp.net", .partner = "Ada\nLovelace"})) {}
  ReadResult<Batch> read(const std::optional<std::string>& cursor = std::nullopt) {
    return read_whatsapp(f.root() / "ChatStorage.sqlite", f.root(), cursor, kBackfill, kNow);
  }
  std::int64_t at(WhatsAppFixture::Message m) {
    if (!m.date) return f.message(chat, m);
    m.date = double(kRecent);
    return f.message(chat, m);
  }
};

TEST(WhatsAppArchive, ReadsNewDirectMessagesOnly) {
  WhatsAppArchive w;
  using W = WhatsAppFixture::Message;
  auto text = w.at(W{.text = "hello", .from_me = 1});
  w.f.file("Message/Media/a.jpg", fx::tiny_jpeg());
  auto photo = w.at(W{.type = 1});
  w.f.media(photo, {.local_path = "Media/a.jpg"});
  auto abs = w.at(W{.text = "abs", .type = 1});
  w.f.media(abs, {.local_path = (w.f.root() / "Message/Media/a.jpg").string()});
  auto dots = w.at(W{.text = "dots", .type = 1});
  w.f.media(dots, {.local_path = "Media/../Media/a.jpg"});
  w.at(W{.text = "contact", .type = 4});
  w.at(W{.text = "where", .type = 5});
  w.at(W{.text = "vanishing", .ephemeral = 604800});
  w.at(W{.text = "no date", .date = std::nullopt});
  w.at(W{.text = "no sender", .from_me = std::nullopt});
  auto group = w.f.chat({.jid = "120363@g.us"});
  w.f.message(group, W{.text = "group", .date = double(kRecent)});
  auto once = w.at(W{.type = 1});
  w.f.media(once, {.local_path = "Media/a.jpg", .view_once = 1});
  auto r = w.read();
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->rows.size(), 4u) << json::dump(Json(r->rows));
  EXPECT_EQ(r->rows[0]["text"], "hello");
  EXPECT_EQ(r->rows[0]["title"], "AdaLovelace");
  EXPECT_EQ(r->rows[0]["peer"], "15550001@s.whatsapp.net");
  EXPECT_EQ(r->rows[1]["media"][0]["mime"], "image/jpeg");
  EXPECT_TRUE(r->rows[1]["text"].is_null());
  EXPECT_EQ(r->rows[2]["media"], Json::array());
  EXPECT_EQ(r->rows[3]["media"], Json::array());
  EXPECT_EQ(Json::parse(r->cursor)["after"], once);
  (void)text;
}

TEST(WhatsAppArchive, NamesAreCutAndMarkersAreRequired) {
  WhatsAppArchive w;
  ASSERT_TRUE(w.f.chat_db().exec("UPDATE ZWACHATSESSION SET ZPARTNERNAME='" + std::string(200, 'n') + "'"));
  w.at(WhatsAppFixture::Message{.text = "hi"});
  auto r = w.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rows[0]["title"], std::string(120, 'n'));

  WhatsAppArchive bare(WhatsAppFixture::Markers::None);
  EXPECT_EQ(bare.read().error(), kUnsupportedSchema);
}

struct Guarded {
  std::shared_ptr<local_messages::testing::ScriptedAccess> access =
      std::make_shared<local_messages::testing::ScriptedAccess>();
  std::shared_ptr<const local_messages::ReaderServices> services = access->services();
  MessagesArchive a;
  ReadContext context() { return ReadContext{{}, services.get(), "owner-1", a.home.path()}; }
};

TEST(ArchiveEntryPoints, AccessIsCheckedBeforeTheDatabase) {
  Guarded g;
  g.a.at(10);
  EXPECT_TRUE(guarded_read(g.context(), "messages", g.a.f.database(), g.a.root, std::nullopt, kBackfill, kNow));
  auto other = g.context();
  other.owner = "owner-2";
  EXPECT_EQ(guarded_read(other, "messages", "/nowhere/chat.db", g.a.root, std::nullopt, kBackfill, kNow).error(),
            kAccessOff);
  g.access->archived.erase("messages");
  EXPECT_EQ(guarded_read(g.context(), "messages", g.a.f.database(), g.a.root, std::nullopt, kBackfill, kNow).error(),
            kAccessOff);
  g.access->archived.insert("signal");
  EXPECT_EQ(guarded_read(g.context(), "signal", g.a.f.database(), g.a.root, std::nullopt, kBackfill, kNow).error(),
            kSourceUnavailable);
}

TEST(ArchiveEntryPoints, NewMessagesAfterARowNumber) {
  Guarded g;
  auto first = g.a.at(30, M{.guid = "T1"});
  g.a.at(20, M{.from_me = 1, .associated_type = 2001, .associated_guid = "p:0/T1"});
  auto last = g.a.at(10, M{.text = "latest"});
  auto all = guarded_read_rowid(g.context(), "messages", g.a.f.database(), g.a.root, -5, kBackfill, kNow);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->rows.size(), 2u);
  for (const auto& row : all->rows) {
    EXPECT_EQ(row["kind"], "upsert");
    EXPECT_EQ(row["provenance"], "live");
  }
  EXPECT_EQ(all->after, last);
  auto later = guarded_read_rowid(g.context(), "messages", g.a.f.database(), g.a.root, first, kBackfill, kNow);
  EXPECT_EQ(later->rows.size(), 1u);
  g.access->set("messages", false);
  EXPECT_EQ(guarded_read_rowid(g.context(), "messages", g.a.f.database(), g.a.root, 0, kBackfill, kNow).error(),
            kAccessOff);
}

}  // namespace
