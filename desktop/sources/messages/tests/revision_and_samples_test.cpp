// The Messages change revision from the two files' status, and the owner's
// sent messages as writing examples.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "desktop/sources/messages/imessage_view.h"
#include "desktop/sources/messages/links.h"
#include "testing/messages_fixtures.h"
#include "testing/setup_skip.h"

namespace {

using namespace ostrel;
using namespace ostrel::imessage_view;
using ostrel::testing::MessagesFixture;
using ostrel::testing::TempHome;
namespace fx = ostrel::testing;

std::string revision(const fs::path& db) {
  auto r = change_revision(db);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? *r : "";
}

void set_time(const fs::path& path, time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(ChangeRevision, DigestOfTheTwoFilesStatus) {
  TempHome home;
  fs::path db = home.path() / "chat.db";
  fs::path wal = home.path() / "chat.db-wal";
  EXPECT_EQ(revision(db), crypto::sha256_hex(std::string(2, '\0')));

  fx::write_file(db, std::string("abc"));
  set_time(db, 1'700'000'000);
  struct stat st;
  ::stat(db.c_str(), &st);
  std::string input = "\x01";
  auto le = [&](unsigned __int128 v, int n) {
    for (int i = 0; i < n; ++i) input.push_back(static_cast<char>(static_cast<std::uint8_t>(v >> (8 * i))));
  };
  le(3, 8);
  le(static_cast<unsigned __int128>(1'700'000'000) * 1'000'000'000, 16);
  le(st.st_ino, 8);
  input.push_back('\0');
  EXPECT_EQ(revision(db), crypto::sha256_hex(input));
  EXPECT_EQ(revision(db), revision(db));
}

TEST(ChangeRevision, ChangesWithEveryChangeOnDisk) {
  TempHome home;
  fs::path db = home.path() / "chat.db";
  fs::path wal = home.path() / "chat.db-wal";
  fx::write_file(db, std::string("abc"));
  fx::write_file(wal, std::string("log"));
  set_time(wal, 1000);
  std::string first = revision(db);
  set_time(wal, 2000);
  std::string later = revision(db);
  EXPECT_NE(first, later);
  // Same size and time, another file.
  fs::path copy = home.path() / "copy";
  fs::copy_file(wal, copy);
  set_time(copy, 2000);
  fs::rename(copy, wal);
  std::string replaced = revision(db);
  EXPECT_NE(replaced, later);
  fs::remove(wal);
  std::string removed = revision(db);
  EXPECT_NE(removed, replaced);
  fx::write_file(wal, std::string("log"));
  EXPECT_NE(revision(db), removed);
  set_time(db, -5);
  std::string before_epoch = revision(db);
  set_time(db, 0);
  EXPECT_EQ(revision(db), before_epoch);
}

TEST(ChangeRevision, AFolderThatCannotBeReadIsAnError) {
  // Its CTest entry runs it as another user, where the machine has one.
  if (::geteuid() == 0)
    OSTREL_SKIP_UNLESS_SET_UP() << "permissions do not bind the superuser: its CTest entry runs it as another user";
  TempHome home;
  fs::path folder = home.path() / "Messages";
  fx::write_file(folder / "chat.db", std::string("abc"));
  fs::permissions(folder, fs::perms::none);
  EXPECT_EQ(change_revision(folder / "chat.db").error(), kChangesUnavailableText);
  fs::permissions(folder, fs::perms::owner_all);
}

TEST(SentSamples, TheOwnersShortLinkFreeMessagesNewestFirst) {
  TempHome home;
  MessagesFixture f(home.path());
  auto chat = f.direct_chat(f.handle("+15550001"));
  auto group = f.group_chat({f.handle("g1@x.org"), f.handle("g2@x.org")});
  using M = MessagesFixture::Message;
  int d = 0;
  auto sent = [&](std::optional<std::string> text, std::int64_t chat_id, std::optional<Bytes> body = {}) {
    f.message(chat_id, M{.text = text, .body = body, .from_me = 1, .date = ++d});
  };
  sent("abc", chat);
  sent("four", chat);
  sent(std::string(300, 'x'), chat);
  sent(std::string(301, 'x'), chat);
  sent("two\nlines   here", chat);
  sent("read example.com today", chat);
  sent("group note", group);
  sent("repeat me", chat);
  f.message(chat, M{.text = "received text", .from_me = 0, .date = ++d});
  sent(std::nullopt, chat, fx::attributed_body("from the body"));
  sent("repeat me", chat);
  f.message(chat, M{.text = "an sms sent", .from_me = 1, .date = ++d, .service = "SMS"});
  auto store = *Store::local(home.path());
  auto samples = sent_samples(store, 40);
  ASSERT_TRUE(samples);
  EXPECT_EQ(*samples, (std::vector<std::string>{"an sms sent", "repeat me", "from the body", "group note",
                                                "two lines here", std::string(300, 'x'), "four"}));
  EXPECT_EQ(sent_samples(store, 2)->size(), 2u);
}

TEST(SentSamples, OnlyTheNewest400SentRowsAreRead) {
  TempHome home;
  MessagesFixture f(home.path());
  auto chat = f.direct_chat(f.handle("+15550001"));
  ASSERT_TRUE(f.db().exec("BEGIN"));
  f.message(chat, MessagesFixture::Message{.text = "the oldest sample", .from_me = 1, .date = 0});
  for (int i = 1; i <= 400; ++i) f.message(chat, MessagesFixture::Message{.text = "no", .from_me = 1, .date = i});
  ASSERT_TRUE(f.db().exec("COMMIT"));
  EXPECT_TRUE(sent_samples(*Store::local(home.path()), 25)->empty());
}

}  // namespace
