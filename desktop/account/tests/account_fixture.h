// An application with the in-memory shell and keyring, its account service
// pointed at a chosen issuer, for driving the account layer as commands do.
#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "desktop/account/account_state.h"
#include "desktop/account/session.h"
#include "desktop/app/app_handle.h"
#include "testing/program_states.h"
#include "testing/fake_shell.h"
#include "testing/memory_secrets.h"

namespace ostrel::ostrel_account::testing {

inline constexpr char kIdentifier[] = "app.ostrel.test";
inline constexpr char kSlotService[] = "app.ostrel.test.ostrel-account";

struct AccountApp {
  ostrel::testing::FakeShell shell;
  std::shared_ptr<ostrel::testing::MemorySecrets> secrets = std::make_shared<ostrel::testing::MemorySecrets>();
  std::shared_ptr<app::AppCore> core;
  app::AppHandle app;

  explicit AccountApp(std::optional<std::string> issuer = std::nullopt,
                      std::optional<std::filesystem::path> data_dir = std::nullopt,
                      std::optional<std::filesystem::path> resource_dir = std::nullopt) {
    app::AppOptions options;
    options.secrets = secrets;
    options.account_service = std::move(issuer);
    options.data_dir = std::move(data_dir);
    options.resource_dir = std::move(resource_dir);
    core = std::make_shared<app::AppCore>(shell, std::move(options));
    core->context.identifier = kIdentifier;
    ostrel::testing::register_program_states(core->states);
    app = app::AppHandle(core);
  }
  // A task still waiting holds the application: the runtime is stopped and
  // joined here, so that no task or store request outlives the test and
  // meets the program's exit-time clean-up; the state objects go with it,
  // and with them the handles to the application that they keep.
  ~AccountApp() { core->shut_down(); }
  AccountApp(const AccountApp&) = delete;
  AccountApp& operator=(const AccountApp&) = delete;

  // Runs a task on the application's runtime and waits for its result.
  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    auto done = boost::asio::co_spawn(core->runtime.executor(), std::move(task), boost::asio::use_future);
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the task did not finish";
      std::abort();
    }
    return done.get();
  }

  AccountState& account() { return app.state<AccountState>(); }

  // Stores a session in a slot's keychain item, as an earlier run left it.
  void store(const std::string& slot, const Session& session) {
    secrets->put(kSlotService, slot, write_session(session).text());
  }
};

inline Session session_for(std::string sub, std::string resource, std::vector<std::string> scopes,
                           std::uint64_t expires_at, std::string access = "access-1",
                           std::string refresh = "refresh-1") {
  Session s;
  s.client_id = "ostrel_client_test";
  s.access_token = std::move(access);
  s.refresh_token = std::move(refresh);
  s.expires_at = expires_at;
  s.granted_scopes = std::move(scopes);
  s.resource = std::move(resource);
  s.user = Identity{std::move(sub), std::string("owner@example.com")};
  return s;
}

}  // namespace ostrel::ostrel_account::testing
