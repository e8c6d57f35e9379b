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

  // With `bin_dir`, the owner's local store (the worker) is there too.
  MessagingApp(ostrel::testing::FakeAccountService& service, std::string who,
               std::optional<std::filesystem::path> bin_dir = std::nullopt)
      : owner(std::move(who)), t(service.issuer(), data.path(), std::move(bin_dir)) {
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

  // Runs `step` on the live service under its lock.
  template <typename Step>
  Answer with_live(Step step) {
    auto& state = t.app.state<OstrelMessagesState>();
    auto run_it = [&]() -> boost::asio::awaitable<Answer> {
      auto held = co_await state.slot.lock();
      if (!state.running) co_return std::unexpected(std::string("no live service"));
      co_return co_await step(*state.running->service);
    };
    return t.run(on_strand(t.app, run_it));
  }

  // This owner's agent proposes coffee to `to`: an hour, in the window
  // from 08:00 on `day_ms` (a UTC midnight) to 18:00 two days later, at
  // 09:00 or 14:00 of that day.
  Answer propose_meeting(const std::string& to, std::uint64_t day_ms) {
    constexpr std::uint64_t kHour = 3'600'000, kDay = 24 * kHour;
    auto propose = [&](Service& service) -> boost::asio::awaitable<Answer> {
      agents::MeetingProposal proposal{agents::MeetingPurpose::Coffee, 60, {day_ms + 8 * kHour, day_ms + 2 * kDay + 18 * kHour},
                                       {day_ms + 9 * kHour, day_ms + 14 * kHour}, std::nullopt, "Europe/Berlin"};
      if (!service.agent) co_return std::unexpected(std::string("the agent is off"));
      auto opened = service.agent->open(*msg::Handle::parse(to), proposal, std::nullopt, msg::now_ms());
      if (!opened) co_return std::unexpected("the proposal did not open: " + std::to_string(int(opened.error().kind)));
      auto sent = co_await service.send_outbound(*opened);
      if (!sent) co_return std::unexpected(to_string(sent.error()));
      co_return json::Json();
    };
    return with_live(propose);
  }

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
