// The photo refresh end to end: the command harness with a fixture home
// folder (Messages' shared photos), an address book file and the real
// worker, driven as the settings screen drives it.
#include <fstream>

#include <gtest/gtest.h>

#include "desktop/account/session.h"
#include "desktop/account/slots.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/sources/source_avatars/nickname_store.h"
#include "desktop/sources/source_avatars/tests/nickname_fixture.h"
#include "testing/fake_account_service.h"
#include "testing/fixture_files.h"
#include "testing/harness_lines.h"
#include "testing/messages_fixtures.h"

namespace ostrel::source_avatars {
namespace {

using json::Json;
using ostrel::testing::TempHome;

std::vector<Json> run_harness(const TempHome& home, const std::string& issuer, const std::vector<Json>& lines,
                              const fs::path& book) {
  ostrel::testing::HarnessLines harness(home, issuer, "", {"--contacts-book", book.string()});
  auto answers = harness.send(lines);
  harness.finish();
  return answers;
}

Json sign_in_line(const ostrel::testing::FakeAccountService& service) {
  auto session = ostrel_account::testing::session_for("owner-1", service.issuer() + "/api/v1", {"desktop.session"},
                                                     ostrel_account::now() + 3600);
  return {{"keyring",
           {{"service", "app.ostrel.desktop.ostrel-account"},
            {"account", "ostrel-user"},
            {"secret", std::string(ostrel_account::write_session(session).text())}}}};
}

Json call(const std::string& command, Json args = Json::object()) {
  if (!args.contains("expectedOwner")) args["expectedOwner"] = "owner-1";
  return {{"command", command}, {"args", std::move(args)}};
}

Json access(const std::string& source, const std::string& mode) {
  return {{"access", {{"source", source}, {"mode", mode}}}};
}

Json status(const char* word) { return Json{{"status", word}}; }
Json saved(int handles, int updated) { return Json{{"status", "saved"}, {"handles", handles}, {"updated", updated}}; }

TEST(HarnessAvatars, RefreshReadsEachAllowedSourceOnceAndRestsThoseThatSaved) {
  TempHome home;
  fs::path nicknames = home.path() / kNicknameFolder;
  Bytes jpeg = ostrel::testing::tiny_jpeg(30, 20);
  std::vector<std::pair<std::string, Bytes>> rows;
  for (int i = 0; i < 3; ++i) {
    fs::path photo = nicknames / ("p" + std::to_string(i) + ".jpg");
    ostrel::testing::write_file(photo, ByteView(jpeg));
    rows.emplace_back("+1555000000" + std::to_string(i),
                      fixture::archive(fixture::Nickname{.image_path = photo.string()}, fixture::Form::Binary));
  }
  // A sensitive newer record hides the older shared photo of that person.
  rows.emplace_back("+15550000000", fixture::archive(fixture::Nickname{.image_path = (nicknames / "p1.jpg").string(),
                                                                       .sensitive = true},
                                                     fixture::Form::Binary));
  fixture::write_database(nicknames / "handledNicknamesKeyStore.db", rows);
  ostrel::testing::write_file(home.path() / "thumb.png", ByteView(ostrel::testing::tiny_png(50, 50)));
  fs::path book = home.path() / "book.json";
  auto write_book = [&](int book_status) {
    std::ofstream(book) << Json{{"status", book_status},
                                {"contacts", {{{"phones", {"+15550009999"}}, {"thumbnail", "thumb.png"}}}}}
                               .dump();
  };
  write_book(3);

  ostrel::testing::FakeAccountService service;
  std::vector<Json> lines = {sign_in_line(service),
                             access("messages", "read_only"),
                             access("contacts", "read_only"),
                             call("source_avatars_refresh"),
                             call("source_avatars_refresh"),
                             call("source_avatars_refresh", {{"force", true}}),
                             call("source_avatars_sync_settings"),
                             call("source_avatars_refresh", {{"force", true}, {"expectedOwner", "owner-2"}})};
  auto out = run_harness(home, service.issuer(), lines, book);
  ASSERT_EQ(out.size(), lines.size());
  Json first = out[3]["ok"]["sources"];
  EXPECT_EQ(first["imessage"], saved(2, 2)) << json::dump(out[3]);
  EXPECT_EQ(first["whatsapp"], status("off"));  // WhatsApp access is off
  EXPECT_EQ(first["contacts"], saved(1, 1));
  EXPECT_EQ(first["instagram"], status("off"));  // no Instagram session here
  Json second = out[4]["ok"]["sources"];
  EXPECT_EQ(second, Json({{"imessage", status("recent")}, {"whatsapp", status("off")},
                          {"contacts", status("recent")}, {"instagram", status("off")}}));
  Json forced = out[5]["ok"]["sources"];
  EXPECT_EQ(forced["imessage"], saved(2, 0));
  EXPECT_EQ(forced["contacts"], saved(1, 0));
  Json settings = out[6]["ok"];
  EXPECT_EQ(settings["handles"], 3);
  EXPECT_EQ(settings["sync"], false);
  EXPECT_EQ(settings["grant"], false);
  EXPECT_EQ(out[7]["error"], "Ostrel account changed");

  // Contacts access denied in the address book.
  write_book(2);
  out = run_harness(home, service.issuer(),
                    {sign_in_line(service), access("contacts", "read_only"), call("source_avatars_refresh")}, book);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2]["ok"]["sources"]["contacts"], status("needs_permission")) << json::dump(out[2]);
}

}  // namespace
}  // namespace ostrel::source_avatars
