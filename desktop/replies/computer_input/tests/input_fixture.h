// An application for computer-input tests: the in-memory shell with its
// event loop running on a thread of its own (the bridge's calls run there),
// the fake input bridge placed in the state, and an owner signed in at the
// fake account service.
#pragma once

#include <memory>
#include <thread>

#include "desktop/account/owner_guard.h"
#include "desktop/account/slots.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/replies/computer_input/computer_input_state.h"
#include "testing/fake_account_service.h"
#include "testing/fake_input_bridge.h"

namespace ostrel::computer_input::testing {

inline constexpr char kOwner[] = "owner-1";

struct InputApp {
  ostrel::testing::FakeAccountService service;
  ostrel_account::testing::AccountApp t{service.issuer()};
  std::shared_ptr<ostrel::testing::FakeInputBridge> bridge = std::make_shared<ostrel::testing::FakeInputBridge>();
  std::thread loop;

  explicit InputApp(bool signed_in = true) {
    if (signed_in) {
      t.store("ostrel-user", ostrel_account::testing::session_for(kOwner, service.issuer() + "/api/v1",
                                                                   {"desktop.session"}, ostrel_account::now() + 3600));
    }
    state().bridge = bridge;
    loop = std::thread([this] { t.shell.run(t.core->context, {}); });
  }
  ~InputApp() {
    t.shell.request_exit(0);
    loop.join();
  }

  ComputerInputState& state() { return t.app.state<ComputerInputState>(); }
  const app::AppHandle& app() { return t.app; }
  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return t.run(std::move(task));
  }
  // The events sent so far with this name.
  std::vector<ostrel::testing::FakeShell::Emitted> events(std::string_view name) {
    std::vector<ostrel::testing::FakeShell::Emitted> out;
    for (auto& e : t.shell.events()) {
      if (e.event == name) out.push_back(e);
    }
    return out;
  }
};

}  // namespace ostrel::computer_input::testing
