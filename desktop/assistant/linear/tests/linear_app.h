// An application with the in-memory shell and keyring and a signed-in
// owner, whose resource folder holds a Linear tool server script that each
// test writes itself (run by the machine's Node.js).
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "desktop/account/account_state.h"
#include "desktop/account/session.h"
#include "desktop/account/slots.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/app/app_handle.h"
#include "testing/program_states.h"
#include "desktop/assistant/linear/linear_state.h"
#include "desktop/assistant/linear/record.h"
#include "testing/browser_opener.h"
#include "testing/fake_shell.h"
#include "testing/memory_secrets.h"
#include "testing/temp_folder.h"

namespace ostrel::linear::testing {

using json::Json;
using namespace std::chrono_literals;

inline constexpr char kOwner[] = "owner-1";
inline constexpr char kLinearService[] = "app.ostrel.test.linear";

struct LinearApp {
  ostrel::testing::FakeShell shell;
  std::shared_ptr<ostrel::testing::MemorySecrets> secrets = std::make_shared<ostrel::testing::MemorySecrets>();
  ostrel::testing::TempFolder resources{"linear"};
  // The owner's browser: records the addresses it is asked to open.
  std::shared_ptr<ostrel::testing::BrowserOpener> browser =
      std::make_shared<ostrel::testing::BrowserOpener>(ostrel::testing::BrowserOpener::Mode::Hold);
  std::shared_ptr<app::AppCore> core;
  app::AppHandle app;

  explicit LinearApp(LinearWaits waits = {}, std::optional<std::string> host = std::nullopt) {
    app::AppOptions options;
    options.linear_host = std::move(host);
    options.secrets = secrets;
    options.resource_dir = resources.path();
    options.link_opener = browser;
    options.linear_waits = waits;
    core = std::make_shared<app::AppCore>(shell, std::move(options));
    core->context.identifier = ostrel_account::testing::kIdentifier;
    ostrel::testing::register_program_states(core->states);
    app = app::AppHandle(core);
    sign_in(kOwner);
  }

  ~LinearApp() { core->shut_down(); }

  // Through the account layer, so that its session cache sees the change.
  void sign_in(const std::string& sub) {
    auto session = ostrel_account::testing::session_for(sub, "r", {}, 4'000'000'000);
    ASSERT_TRUE(ostrel_account::save_slot(app, ostrel_account::kUserSlot, session));
  }
  void sign_out() { ASSERT_TRUE(ostrel_account::clear_slot(app, ostrel_account::kUserSlot)); }

  // The Linear tool server script: `body` after a prelude that gives it
  // `here` (its folder) and `print(value)` (writes JSON and exits 0).
  std::filesystem::path write_script(const std::string& body) {
    auto folder = resources.path() / "resources" / "browser-tools";
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / "linear-server.mjs");
    out << "import { dirname } from 'node:path';\n"
           "import { fileURLToPath } from 'node:url';\n"
           "import { writeFileSync } from 'node:fs';\n"
           "const here = dirname(fileURLToPath(import.meta.url));\n"
           "const print = (v) => process.stdout.write(JSON.stringify(v), () => process.exit(0));\n"
        << body << "\n";
    return folder;
  }

  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    auto done = start(std::move(task));
    if (done.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the task did not finish";
      std::abort();
    }
    return done.get();
  }

  template <typename T>
  std::future<T> start(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(core->runtime.executor(), std::move(task), boost::asio::use_future);
  }

  LinearState& linear() { return app.state<LinearState>(); }
  std::uint64_t generation() { return linear().generation.load(); }
  std::optional<std::string> stored(const std::string& owner = kOwner) {
    return secrets->get(kLinearService, slot(owner));
  }
  std::size_t events_named(const std::string& name) {
    std::size_t n = 0;
    for (const auto& e : shell.events()) n += e.event == name;
    return n;
  }
};

}  // namespace ostrel::linear::testing
