// Signed-in owners with the real messaging service on the loopback relay:
// each owner is an application of its own (keyring, data folder, runtime).
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/account/slots.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/peers/ostrel_messages/commands.h"
#include "desktop/peers/ostrel_messages/service.h"
#include "testing/fake_account_service.h"
#include "testing/temp_folder.h"

namespace ostrel::ostrel_messages::testing {

struct MessagingApp {
  std::string owner;
  ostrel::testing::TempFolder data{"peer-messages"};
  ostrel_account::testing::AccountApp t;

  MessagingApp(ostrel::testing::FakeAccountService& service, std::string who)
      : owner(std::move(who)), t(service.issuer(), data.path()) {
    t.store("ostrel-user", ostrel_account::testing::session_for(owner, service.issuer() + "/api/v1",
                                                                 {"desktop.session"}, ostrel_account::now() + 3600));
    auto& state = t.app.state<OstrelMessagesState>();
    state.device_label = "Ostrel test computer";
    state.waits.after_idle = std::chrono::milliseconds(20);
    state.waits.first_event = std::chrono::milliseconds(50);
  }
  // Waits for the lock, so the service goes on its own strand, and lets
  // the pump end before the runtime stops.
  ~MessagingApp() { close(); }
  void close() {
    auto& state = t.app.state<OstrelMessagesState>();
    auto drop = [&]() -> boost::asio::awaitable<bool> {
      auto held = co_await state.slot.lock();
      state.generation.fetch_add(1);
      state.running.reset();
      co_return true;
    };
    t.run(on_strand(t.app, drop));
  }

  Answer run(boost::asio::awaitable<Answer> task) { return t.run(std::move(task)); }
  json::Json ok(boost::asio::awaitable<Answer> task) {
    auto answer = run(std::move(task));
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : json::Json();
  }
  json::Json set_up(const std::string& handle, const std::string& relay) { return ok(setup(t.app, owner, handle, relay)); }
  json::Json lists() { return ok(conversations(t.app, owner)); }
  json::Json thread_of(const std::string& peer) { return ok(thread(t.app, owner, peer))["thread"]; }

  // Reads again until `done` holds of what `read` gives; a generous budget.
  json::Json until(const std::function<json::Json()>& read, const std::function<bool(const json::Json&)>& done,
                   std::string_view what) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    json::Json last;
    while (std::chrono::steady_clock::now() < deadline) {
      last = read();
      if (done(last)) return last;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "never saw " << what << "; last: " << last.dump();
    return last;
  }
};

}  // namespace ostrel::ostrel_messages::testing
