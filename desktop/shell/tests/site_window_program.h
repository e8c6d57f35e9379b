// A program for the tests of the outside-site windows: the in-memory shell
// and keyring, a link opener that only records, the application identifier
// "app.ostrel.test" and a way to sign an owner in to the `ostrel-user` slot.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "desktop/account/slots.h"
#include "desktop/app/command_table.h"
#include "testing/program_states.h"
#include "desktop/app/router.h"
#include "testing/browser_opener.h"
#include "testing/fake_shell.h"
#include "testing/memory_secrets.h"

namespace ostrel::site_window_testing {

inline constexpr char kApplication[] = "app.ostrel.test";
inline constexpr char kAda[] = "owner-ada";
inline constexpr char kBob[] = "owner-bob";

struct SiteProgram {
  testing::FakeShell shell;
  std::shared_ptr<testing::MemorySecrets> secrets = std::make_shared<testing::MemorySecrets>();
  std::shared_ptr<testing::BrowserOpener> opener =
      std::make_shared<testing::BrowserOpener>(testing::BrowserOpener::Mode::Hold);
  std::shared_ptr<app::AppCore> core;
  app::AppHandle app;
  app::CommandTable table;
  std::unique_ptr<app::Router> router;

  explicit SiteProgram(void (*register_commands)(app::CommandTable&)) {
    app::AppOptions options;
    options.secrets = secrets;
    options.link_opener = opener;
    core = std::make_shared<app::AppCore>(shell, std::move(options));
    core->context.identifier = kApplication;
    ostrel::testing::register_program_states(core->states);
    app = app::AppHandle(core);
    register_commands(table);
    router = std::make_unique<app::Router>(table, app);
  }
  ~SiteProgram() { core->shut_down(); }

  void sign_in(const std::string& owner) {
    ostrel_account::Session session;
    session.client_id = "client";
    session.access_token = "access";
    session.refresh_token = "refresh";
    session.expires_at = ostrel_account::now() + 3600;
    session.resource = "https://ostrel.test/api/v1";
    session.user.sub = owner;
    ASSERT_TRUE(ostrel_account::save_slot(app, ostrel_account::kUserSlot, session));
  }

  app::CommandReply call(const std::string& command, json::Json args) {
    auto promise = std::make_shared<std::promise<app::CommandReply>>();
    auto answer = promise->get_future();
    app::Call call{command, std::move(args), "main", std::nullopt,
                   [promise](app::CommandReply r) { promise->set_value(std::move(r)); }};
    EXPECT_TRUE(router->route(call));
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << command << " did not answer";
      std::abort();
    }
    return answer.get();
  }
  // The reply's value, or the failure text as a JSON string.
  json::Json outcome(const std::string& command, json::Json args) {
    auto reply = call(command, std::move(args));
    if (!reply) return json::Json{{"error", reply.error()}};
    return std::get<json::Json>(*reply);
  }
};

}  // namespace ostrel::site_window_testing
