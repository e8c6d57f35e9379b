// An application pointed at the fake OAuth server, with the in-memory shell
// and keyring, a stand-in browser as its link opener and a data folder of
// its own. Two accounts are known: Ada (signed in to the browser) and Bob.
#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "desktop/account/account_state.h"
#include "desktop/account/service_addresses.h"
#include "desktop/account/slots.h"
#include "testing/program_states.h"
#include "desktop/account/account_neighbours.h"
#include "desktop/sign_in/grant_connection.h"
#include "desktop/sign_in/tests/task_runner.h"
#include "testing/browser_opener.h"
#include "testing/fake_account_service.h"
#include "testing/fake_oauth.h"
#include "testing/fake_shell.h"
#include "testing/memory_secrets.h"

namespace ostrel::sign_in_testing {

inline constexpr char kAda[] = "owner-ada";
inline constexpr char kBob[] = "owner-bob";
inline constexpr char kAdaPassword[] = "correct horse battery";
inline constexpr char kSlotService[] = "app.ostrel.test.ostrel-account";

struct SignInApp {
  ostrel::testing::FakeAccountService service;
  ostrel::testing::FakeOAuth oauth{service};
  std::shared_ptr<ostrel::testing::BrowserOpener> browser = std::make_shared<ostrel::testing::BrowserOpener>();
  std::filesystem::path data;
  ostrel::testing::FakeShell shell;
  std::shared_ptr<ostrel::testing::MemorySecrets> secrets = std::make_shared<ostrel::testing::MemorySecrets>();
  std::shared_ptr<app::AppCore> core;
  app::AppHandle app;

  SignInApp() {
    char pattern[] = "/tmp/ostrel-sign-in-XXXXXX";
    data = ::mkdtemp(pattern);
    app::AppOptions options;
    options.secrets = secrets;
    options.account_service = service.issuer();
    options.data_dir = data;
    options.link_opener = browser;
    core = std::make_shared<app::AppCore>(shell, std::move(options));
    core->context.identifier = "app.ostrel.test";
    ostrel::testing::register_program_states(core->states);
    app = app::AppHandle(core);
    oauth.add_account({kAda, "ada@example.com", "ada", kAdaPassword});
    oauth.add_account({kBob, std::nullopt, "bob", "bobs password"});
    oauth.set_browser_account(kAda);
  }
  ~SignInApp() {
    browser->wait();
    core->shut_down();
    std::filesystem::remove_all(data);
  }

  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return run_task(core->runtime, std::move(task));
  }
  template <typename T>
  std::future<T> start(boost::asio::awaitable<T> task) {
    return start_task(core->runtime, std::move(task));
  }

  ostrel_account::AccountState& account() { return app.state<ostrel_account::AccountState>(); }
  ostrel_account::AccountNeighbours& neighbours() { return app.state<ostrel_account::AccountNeighbours>(); }
  std::string api() { return service.issuer() + "/api/v1"; }
  std::string tools() { return service.issuer() + "/api/mcp"; }

  ostrel_account::GrantConnection main_sign_in() {
    ostrel_account::GrantConnection c;
    c.slot = ostrel_account::kUserSlot;
    c.resource = api();
    c.scope = ostrel_account::kSignInScope;
    return c;
  }
  ostrel_account::GrantConnection grant(std::string slot, std::string resource, std::string scope,
                                        std::string expected_owner) {
    ostrel_account::GrantConnection c;
    c.slot = std::move(slot);
    c.resource = std::move(resource);
    c.scope = std::move(scope);
    c.expected_owner = std::move(expected_owner);
    return c;
  }

  std::expected<ostrel_account::Identity, std::string> connect(ostrel_account::GrantConnection c) {
    return run(ostrel_account::connect_grant(app, std::move(c)));
  }
  std::optional<ostrel_account::Session> slot(const std::string& name) {
    return ostrel_account::load_slot_mode(app, name, keychain::Interaction::Never).value();
  }
  // Waits until the service has seen a request to `path`.
  bool wait_for_request(const std::string& method, const std::string& path, std::size_t count = 1) {
    for (int i = 0; i < 500; ++i) {
      if (service.requests_to(method, path).size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::vector<ostrel::testing::FakeShell::Emitted> events_named(const std::string& name) {
    std::vector<ostrel::testing::FakeShell::Emitted> out;
    for (auto& e : shell.events()) {
      if (e.event == name) out.push_back(e);
    }
    return out;
  }
};

}  // namespace ostrel::sign_in_testing
