// The persona-face turn: the checks before the slot, the slot held by
// another draft, and the stops (pause, moved generation, owner's cancel)
// that end a running turn through the watcher and drop the model's answer.
#include "desktop/replies/practice/public_face_turn.h"

#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "desktop/account/tests/account_fixture.h"

namespace ostrel::face_turn {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// A host whose model thinks until its stop flag is set (or a long time
// passes), and whose pause and liveness the test flips from another thread.
class ScriptedHost : public FaceTurnHost {
 public:
  std::atomic<bool> is_live{true}, is_paused{false}, slot_held{false};
  std::atomic<int> completes{0};
  std::atomic<bool> saw_stop{false};
  StopFlag current;
  std::mutex current_lock;
  std::chrono::milliseconds think{5'000};

  bool live(std::uint64_t, std::uint64_t) override { return is_live.load(); }
  bool paused() override { return is_paused.load(); }
  std::expected<std::optional<std::string>, std::string> valid_model(std::optional<std::string> model) override {
    if (model && *model == "bad model") return std::unexpected(std::string("Choose a model from the list"));
    return model;
  }
  asio::awaitable<std::expected<ostrel_agent::LocalTarget, std::string>> local_target(
      std::optional<std::string> model, std::optional<std::string>) override {
    ostrel_agent::LocalTarget target;
    target.model = model.value_or("first-listed");
    co_return target;
  }
  bool try_take_slot() override { return !slot_held.exchange(true); }
  void give_back_slot() override { slot_held.store(false); }
  void set_current(StopFlag stop) override {
    std::lock_guard lock(current_lock);
    current = std::move(stop);
  }
  void clear_current() override {
    std::lock_guard lock(current_lock);
    current.reset();
  }
  void cancel() {
    std::lock_guard lock(current_lock);
    if (current) current->store(true);
  }
  asio::awaitable<std::expected<practice::ModelReply, std::string>> complete(FaceRequest request) override {
    ++completes;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto until = Clock::now() + think;
    while (Clock::now() < until && !request.stop->load()) {
      timer.expires_after(std::chrono::milliseconds(5));
      co_await timer.async_wait(asio::use_awaitable);
    }
    saw_stop = request.stop->load();
    co_return practice::ModelReply{"the face's answer", false, "small-1"};
  }
};

FaceTurnArgs args(std::string runtime = "claude", std::optional<std::string> model = std::nullopt) {
  return {"owner-1", std::move(runtime), std::move(model), std::nullopt, "prompt", 7, 3};
}

TEST(PublicFaceTurn, ChecksBeforeTheSlot) {
  ostrel_account::testing::AccountApp t;
  auto host = std::make_shared<ScriptedHost>();
  EXPECT_EQ(t.run(public_face_turn(t.app, host, args("gpt"))).error(), kChooseAssistantText);
  EXPECT_EQ(t.run(public_face_turn(t.app, host, args("codex", "bad model"))).error(), "Choose a model from the list");
  host->is_live = false;
  EXPECT_EQ(t.run(public_face_turn(t.app, host, args())).error(), kNoAccessText);
  host->is_live = true;
  host->slot_held = true;
  EXPECT_EQ(t.run(public_face_turn(t.app, host, args())).error(), kSlotHeldText);
  EXPECT_TRUE(host->slot_held);
  EXPECT_EQ(host->completes, 0);
}

TEST(PublicFaceTurn, AnswersTheReplyAndFreesTheSlot) {
  ostrel_account::testing::AccountApp t;
  auto host = std::make_shared<ScriptedHost>();
  host->think = std::chrono::milliseconds(0);
  auto got = t.run(public_face_turn(t.app, host, args("local", "")));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->text, "the face's answer");
  EXPECT_FALSE(host->slot_held);
  EXPECT_FALSE(host->current);

  host->is_paused = true;
  EXPECT_EQ(t.run(public_face_turn(t.app, host, args())).error(), kStoppedText);
  EXPECT_EQ(host->completes, 1);
  EXPECT_FALSE(host->slot_held);
}

TEST(PublicFaceTurn, StopsSoonAfterAPauseAMoveOrACancel) {
  struct Case {
    const char* name;
    std::function<void(ScriptedHost&)> stop;
  };
  const Case kCases[] = {
      {"automatic replies paused", [](ScriptedHost& h) { h.is_paused = true; }},
      {"account or access moved", [](ScriptedHost& h) { h.is_live = false; }},
      {"owner's cancel", [](ScriptedHost& h) { h.cancel(); }},
  };
  for (const auto& c : kCases) {
    ostrel_account::testing::AccountApp t;
    auto host = std::make_shared<ScriptedHost>();
    Clock::time_point stopped_at;
    std::thread stopper([&] {
      while (host->completes.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      stopped_at = Clock::now();
      c.stop(*host);
    });
    auto got = t.run(public_face_turn(t.app, host, args()));
    auto ended = Clock::now();
    stopper.join();
    EXPECT_EQ(got ? std::string("an answer") : got.error(), kStoppedText) << c.name;
    EXPECT_TRUE(host->saw_stop) << c.name;
    // The model would think for five seconds; the watcher checks every 100 ms.
    EXPECT_LT(ended - stopped_at, std::chrono::milliseconds(1'000)) << c.name;
    EXPECT_FALSE(host->slot_held) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::face_turn
