// A program for the update tests: the real update commands and task on the
// in-memory shell, a cache folder and an installed application in a
// temporary folder, and the feed on 127.0.0.1 signed by a fresh key.
#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "core/json.h"
#include "desktop/app/app_config.h"
#include "desktop/app/command_table.h"
#include "desktop/app/context.h"
#include "testing/program_states.h"
#include "desktop/app/router.h"
#include "desktop/updates/app_update.h"
#include "desktop/updates/tests/test_folders.h"
#include "desktop/updates/updater.h"
#include "testing/fake_shell.h"
#include "testing/fake_update_feed.h"
#include "testing/update_releases.h"

namespace ostrel::app_update::test {

namespace fs = std::filesystem;
using json::Json;

// A release the feed offers: its archive, served and signed.
struct Release {
  std::string version;
  Bytes archive;
  std::string path;  // where the feed serves the archive
};

struct Program {
  fs::path root = fresh_folder("updates");
  testing::FakeUpdateFeed feed;
  testing::ReleaseSigner signer = *testing::ReleaseSigner::create(root / "keys");
  testing::FakeShell shell;
  std::shared_ptr<app::AppCore> core;
  app::AppHandle app;
  app::CommandTable table;
  std::unique_ptr<app::Router> router;

  Program() {
    app::AppOptions options;
    options.cache_dir = root / "cache";
    options.install_dir = root / "opt" / "ostrel";
    options.update_feed = feed.feed_url();
    options.updater_public_key = signer.public_key();
    options.args = {"--from-test"};
    core = std::make_shared<app::AppCore>(shell, std::move(options));
    app = app::AppHandle(core);
    ostrel::testing::register_program_states(core->states);
    core->context = *app::build_context_from(app::program_config(), app::WebAssets{});
    (void)shell.create_window(app::program_config().windows.front());
    register_commands(table);
    router = std::make_unique<app::Router>(table, app);
    for (const auto& e : testing::app_folder("ostrel", "old program")) {
      if (e.kind == testing::ArchiveEntry::Kind::Folder) fs::create_directories(root / "opt" / e.name);
      if (e.kind == testing::ArchiveEntry::Kind::File) write_text(root / "opt" / e.name, e.content);
    }
    ::unsetenv(kDisableVariable);
  }
  ~Program() {
    core->shut_down();
    use_updater(nullptr);
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  fs::path updates() const { return root / "cache" / kUpdatesFolder; }
  fs::path installed_program() const { return root / "opt" / "ostrel" / "bin" / "ostrel-desktop"; }

  // Puts `version` in the feed with a signed archive whose program says so.
  Release offer(const std::string& version, const std::string& notes = "") {
    Release r{version, testing::tar_gz(testing::app_folder("ostrel", "program " + version)),
              "/releases/" + version + ".tar.gz"};
    feed.serve(r.path, r.archive);
    Json document = {{"version", version},
                     {"pub_date", "2026-12-01T00:00:00Z"},
                     {"platforms",
                      {{"linux-x86_64", {{"url", feed.address() + r.path}, {"signature", *signer.sign(r.archive)}}}}}};
    if (!notes.empty()) document["notes"] = notes;
    feed.serve(testing::kFeedPath, json::dump(document), 200, "application/json");
    return r;
  }

  std::expected<void, std::string> check() {
    auto running = boost::asio::co_spawn(core->runtime.executor(), check_once(app), boost::asio::use_future);
    EXPECT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return running.get();
  }

  Slot slot() { return app.state<UpdateState>().with([](Slot& s) { return s; }); }

  std::vector<Json> update_events() {
    std::vector<Json> out;
    for (const auto& e : shell.events()) {
      if (e.event != kUpdateEvent) continue;
      EXPECT_EQ(e.target, std::optional<std::string>("main"));
      out.push_back(e.payload);
    }
    return out;
  }

  // Calls a command; gives its reply, or nothing when none came in `wait`.
  std::optional<app::CommandReply> call(std::string command, Json args,
                                        std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    auto promise = std::make_shared<std::promise<app::CommandReply>>();
    auto answer = promise->get_future();
    app::Call c{std::move(command), std::move(args), "main", std::string(app::kAssetOrigin) + "/index.html",
                [promise](app::CommandReply r) { promise->set_value(std::move(r)); }};
    EXPECT_TRUE(router->route(c));
    if (answer.wait_for(wait) != std::future_status::ready) return std::nullopt;
    return answer.get();
  }

  static Json value(const app::CommandReply& reply) {
    return reply ? std::get<Json>(*reply) : Json("error: " + reply.error());
  }
};

}  // namespace ostrel::app_update::test
