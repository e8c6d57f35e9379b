#include "desktop/ostrel_tools/trusted_edit_slots.h"

#include <gtest/gtest.h>

#include "desktop/account/tests/account_fixture.h"

namespace ostrel::ostrel_tools {
namespace {

namespace asio = boost::asio;
using json::Json;

Json edit(int n) { return Json{{"kind", "edit"}, {"n", n}}; }

struct Slots {
  ostrel_account::testing::AccountApp t;
  std::shared_ptr<RunReceipts> receipts = std::make_shared<RunReceipts>();
  ~Slots() { t.core->runtime.stop(); }

  std::optional<EditSlot> reserve(const std::string& run) {
    return t.run(reserve_edit(t.app, receipts, run, 3));
  }
  void fill(EditSlot& slot, Json receipt) { t.run(slot.fill(std::move(receipt))); }
  std::vector<Json> of(const std::string& run) {
    return t.run([](std::shared_ptr<RunReceipts> r, std::string run) -> asio::awaitable<std::vector<Json>> {
      auto held = co_await r->lock.lock();
      co_return r->runs[run];
    }(receipts, run));
  }
};

TEST(TrustedEditSlots, OpenPlacesCountAgainstTheCapAndAreGivenBackUnfilled) {
  Slots s;
  s.receipts->runs["run-1"].push_back(Json{{"kind", "calendar"}});
  std::vector<EditSlot> held;
  for (int i = 0; i < 3; ++i) {
    auto slot = s.reserve("run-1");
    ASSERT_TRUE(slot) << i;
    held.push_back(std::move(*slot));
  }
  EXPECT_FALSE(s.reserve("run-1")) << "three places are open; other receipts do not count";
  EXPECT_TRUE(s.reserve("run-2")) << "each run has its own cap";
  held.pop_back();  // given back unfilled
  auto again = s.reserve("run-1");
  ASSERT_TRUE(again);
  s.fill(*again, edit(1));
  s.fill(held[0], edit(2));
  EXPECT_FALSE(s.reserve("run-1")) << "two receipts and one open place";
  held.clear();
  EXPECT_EQ(s.of("run-1"), (std::vector<Json>{Json{{"kind", "calendar"}}, edit(1), edit(2)}))
      << "the unfilled place left nothing";
  EXPECT_TRUE(s.reserve("run-1"));
}

TEST(TrustedEditSlots, APlaceDroppedWhileTheLockIsTakenIsGivenBackOnceItIsFree) {
  Slots s;
  auto slot = s.reserve("run-1");
  ASSERT_TRUE(slot);
  ASSERT_TRUE(s.receipts->lock.try_lock());
  {
    app::AsyncLock::Guard held(&s.receipts->lock);
    slot.reset();
  }
  for (int i = 0; i < 3; ++i) {
    auto taken = s.reserve("run-1");
    ASSERT_TRUE(taken) << i;
    s.fill(*taken, edit(i));
  }
  EXPECT_FALSE(s.reserve("run-1"));
}

}  // namespace
}  // namespace ostrel::ostrel_tools
