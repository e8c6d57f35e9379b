// The import command and the reading of the picked file: access, one import
// at a time, the dialog (scripted), cancelling during the dialog and during
// the reading, an account change, and files that are not regular files.
#include "desktop/sources/telegram/export_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <set>

#include "desktop/account/owner_guard.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/app/arguments.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/sources/telegram/access.h"
#include "desktop/sources/telegram/export_reader.h"
#include "desktop/sources/telegram/telegram_state.h"
#include "testing/bin_dir.h"
#include "testing/telegram_export.h"
#include "testing/temp_folder.h"

namespace {

using namespace ostrel::telegram;
using ostrel::json::Json;
namespace fs = std::filesystem;

constexpr char kOwner[] = "owner-1";
constexpr char kCancelledReading[] = "Telegram import cancelled or Ostrel account changed";

struct ImportApp {
  ostrel::testing::TempFolder root{"telegram-import"};
  ostrel::ostrel_account::testing::AccountApp account;
  ostrel::app::AppHandle app = account.app;
  TelegramState& state = app.state<TelegramState>();
  fs::path file = root.path() / "result.json";

  // With `worker`, the build's worker stores what is imported.
  explicit ImportApp(bool worker = false)
      : account{std::nullopt, root.path(),
                worker ? std::optional<fs::path>(::ostrel::testing::bin_dir()) : std::nullopt} {
    account.store("ostrel-user", ostrel::ostrel_account::testing::session_for(kOwner, "https://id.example/api/v1", {}, 1));
    telegram_set_access(app, "read_only");
    ostrel::testing::ExportShape shape;
    std::ofstream(file) << ostrel::testing::export_file(shape);
    picked(file.string());
  }
  void picked(std::optional<std::string> path) {
    state.picker = [path](const ostrel::app::AppHandle&, const std::string& title, const std::string& filter,
                          const std::string& extension) -> FileChoice {
      EXPECT_EQ(title, "Choose Telegram Desktop result.json");
      EXPECT_EQ(filter, "Telegram JSON");
      EXPECT_EQ(extension, "json");
      return path;
    };
  }
  ostrel::app::CommandReply import() {
    ostrel::app::CommandTable table;
    register_commands(table);
    const auto* entry = table.find("telegram_import_activity");
    auto extracted = ostrel::app::extract_args("telegram_import_activity", entry->params,
                                               Json{{"expectedOwner", kOwner}, {"accessMode", "read_only"}});
    EXPECT_TRUE(extracted);
    ostrel::app::CommandCall call{app, "main"};
    return account.run(entry->async_body(call, *extracted));
  }
  std::string error(Json args = Json::object()) {
    ostrel::app::CommandTable table;
    register_commands(table);
    const auto* entry = table.find("telegram_import_activity");
    if (!args.contains("expectedOwner")) args["expectedOwner"] = kOwner;
    if (!args.contains("accessMode")) args["accessMode"] = "read_only";
    auto extracted = ostrel::app::extract_args("telegram_import_activity", entry->params, args);
    EXPECT_TRUE(extracted);
    ostrel::app::CommandCall call{app, "main"};
    auto reply = account.run(entry->async_body(call, *extracted));
    return reply ? std::string() : reply.error();
  }
  void cancel() {
    ostrel::app::CommandTable table;
    register_commands(table);
    ostrel::app::CommandCall call{app, "main"};
    auto extracted = ostrel::app::extract_args("telegram_cancel_import", table.find("telegram_cancel_import")->params,
                                               Json::object());
    EXPECT_TRUE(table.find("telegram_cancel_import")->sync_body(call, *extracted));
  }
};

TEST(TelegramImport, RefusesBeforeTheDialogWithoutReadOnlyAccess) {
  ImportApp t;
  EXPECT_EQ(t.error({{"accessMode", "off"}}), "Enable Read only for Telegram before choosing an export");
  EXPECT_EQ(t.error({{"expectedOwner", "someone-else"}}), "Ostrel account changed");
  telegram_set_access(t.app, "off");
  EXPECT_EQ(t.error(), "Telegram access is Off. Enable Read only and try again.");
}

TEST(TelegramImport, TheDialogDecidesWhatIsRead) {
  ImportApp t;
  t.picked(std::nullopt);
  EXPECT_EQ(t.error(), "No Telegram export selected");
  t.picked("relative/result.json");
  EXPECT_EQ(t.error(), "No Telegram export selected");
  t.state.picker = nullptr;  // the harness shell has no dialog
  EXPECT_EQ(t.error(), "Telegram file picker unavailable");

  fs::path link = t.root.path() / "link.json";
  fs::create_symlink(t.file, link);
  t.picked(link.string());
  EXPECT_EQ(t.error(), "Selected Telegram export cannot open. Choose a regular file, not a shortcut or symbolic link.");
  t.picked(t.root.path().string());
  EXPECT_EQ(t.error(), "Choose a regular Telegram JSON export file");
  fs::path fifo = t.root.path() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  t.picked(fifo.string());
  EXPECT_EQ(t.error(), "Choose a regular Telegram JSON export file");
}

TEST(TelegramImport, OneAtATimeAndACancelDuringTheDialogWins) {
  ImportApp t;
  std::promise<void> opened, close;
  auto closed = close.get_future().share();
  t.state.picker = [&, closed](const ostrel::app::AppHandle&, const std::string&, const std::string&,
                               const std::string&) -> FileChoice {
    opened.set_value();
    closed.wait();
    return t.file.string();
  };
  auto first = std::async(std::launch::async, [&] { return t.error(); });
  opened.get_future().wait();
  EXPECT_EQ(t.error(), "A Telegram import is already open");
  t.cancel();
  close.set_value();
  EXPECT_EQ(first.get(), "Telegram import cancelled");

  // A switch away from read-only cancels as well.
  std::promise<void> opened_again;
  t.state.picker = [&](const ostrel::app::AppHandle&, const std::string&, const std::string&,
                       const std::string&) -> FileChoice {
    opened_again.set_value();
    telegram_set_access(t.app, "off");
    return t.file.string();
  };
  EXPECT_EQ(t.error(), "Telegram import cancelled");
}

TEST(TelegramImport, AnImportIsStoredInTheWorkerAsTheAnswerSays) {
  ImportApp t(true);
  ostrel::testing::ExportShape shape;
  shape.now = std::time(nullptr) - 60;
  shape.persons = 3;
  shape.messages_per_person = 5;  // the person's first, third and fifth, the owner's second and fourth
  std::ofstream(t.file, std::ios::trunc) << ostrel::testing::export_file(shape);

  auto reply = t.import();
  ASSERT_TRUE(reply) << reply.error();
  const Json answer = std::get<Json>(*reply);
  auto stored = t.account.run(ostrel::local_store::request(t.app, ostrel::ostrel_account::account_generation(t.app),
                                                           kOwner, {{"command", "source_snapshot"},
                                                                    {"source", "telegram"}}));
  ASSERT_TRUE(stored) << stored.error();
  const Json& snapshot = (*stored)["snapshot"];
  ASSERT_TRUE(snapshot.is_object()) << ostrel::json::dump(*stored);
  Json answered = answer;
  EXPECT_EQ(answered["owner"], kOwner);
  answered.erase("owner");
  EXPECT_EQ(snapshot, answered) << "the answer is what was stored, with its owner";
  EXPECT_EQ(snapshot["source"], "telegram");
  EXPECT_EQ(snapshot["partial"], false);
  ASSERT_EQ(snapshot["rows"].size(), 3u) << "personal chats only: not the saved messages, group or channel";
  std::set<std::string> peers;
  for (const auto& row : snapshot["rows"]) {
    peers.insert(row["peer"].get<std::string>());
    EXPECT_EQ(row["received"], 3) << ostrel::json::dump(row);
    EXPECT_EQ(row["sent"], 2);
    EXPECT_EQ(row["lastInboundAt"], shape.now);
    EXPECT_EQ(row["lastOutboundAt"], shape.now - shape.spacing);
    EXPECT_FALSE(row.contains("text"));
  }
  EXPECT_EQ(peers, (std::set<std::string>{"telegram:user:2000001", "telegram:user:2000002", "telegram:user:2000003"}));
  const std::string dumped = ostrel::json::dump(*stored);
  EXPECT_EQ(dumped.find("lorem"), std::string::npos) << "no message text is stored";
}

TEST(TelegramExportFile, ReadingStopsAtTheNextChunkOnceCancelled) {
  ostrel::testing::TempFolder root{"telegram-read"};
  fs::path file = root.path() / "result.json";
  ostrel::testing::ExportShape shape;
  shape.persons = 50;
  shape.messages_per_person = 20;
  shape.text_bytes = 200;
  std::string bytes = ostrel::testing::export_file(shape);
  ASSERT_GT(bytes.size(), 3 * kReadChunk);
  std::ofstream(file) << bytes;

  int asked = 0;
  auto read = read_export(file, shape.now, [&](bool) { return true; });
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["rows"].size(), 50u);

  // A cancel noticed after the second chunk; an account change before the third.
  auto cancelled = read_export(file, shape.now, [&](bool account) { return account || ++asked < 3; });
  EXPECT_EQ(cancelled.error(), kCancelledReading);
  EXPECT_EQ(asked, 3);
  int chunks = 0;
  auto moved = read_export(file, shape.now, [&](bool account) { return !account || ++chunks < 3; });
  EXPECT_EQ(moved.error(), kCancelledReading);
  EXPECT_EQ(read_export(file, shape.now, [](bool) { return false; }).error(), kCancelledReading);

  // The budget is 100 MiB and one byte whatever the file holds.
  fs::path big = root.path() / "big.json";
  std::string doc = R"({"personal_information":{"user_id":1},"chats":{"list":[]}})";
  doc.resize(kMaxExportBytes, ' ');
  std::ofstream(big, std::ios::binary) << doc;
  EXPECT_TRUE(read_export(big, 0, [](bool) { return true; }));
  std::ofstream(big, std::ios::binary | std::ios::app) << ' ';
  EXPECT_EQ(read_export(big, 0, [](bool) { return true; }).error(), kTooLargeText);
}

}  // namespace
