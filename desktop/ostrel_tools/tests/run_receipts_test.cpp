#include "desktop/ostrel_tools/run_receipts.h"

#include <gtest/gtest.h>

namespace ostrel::ostrel_tools {
namespace {

using json::Json;

Json edit(int n) { return Json{{"kind", "edit"}, {"n", n}}; }

TEST(RunReceipts, OpenPlacesCountAgainstTheCapAndAreGivenBackUnfilled) {
  auto receipts = RunReceipts::make();
  receipts->append("run-1", Json{{"kind", "calendar"}});
  std::vector<RunReceipts::EditSlot> held;
  for (int i = 0; i < 3; ++i) {
    auto slot = receipts->reserve_edit("run-1", 3);
    ASSERT_TRUE(slot) << i;
    held.push_back(std::move(*slot));
  }
  EXPECT_FALSE(receipts->reserve_edit("run-1", 3)) << "three places are open";
  EXPECT_TRUE(receipts->reserve_edit("run-2", 3)) << "each run has its own cap";
  held.pop_back();  // given back unfilled
  auto again = receipts->reserve_edit("run-1", 3);
  ASSERT_TRUE(again);
  again->fill(edit(1));
  held[0].fill(edit(2));
  EXPECT_FALSE(receipts->reserve_edit("run-1", 3)) << "two receipts and one open place";
  held.clear();
  EXPECT_EQ(receipts->of("run-1"), (std::vector<Json>{Json{{"kind", "calendar"}}, edit(1), edit(2)}))
      << "the unfilled place left nothing";
  EXPECT_TRUE(receipts->reserve_edit("run-1", 3));
}

TEST(RunReceipts, KeepOnlyDropsOtherRunsAndTheirLatePlaces) {
  auto receipts = RunReceipts::make();
  receipts->append("run-1", edit(1));
  auto late = receipts->reserve_edit("run-1");
  ASSERT_TRUE(late);
  receipts->append("run-2", edit(2));
  receipts->keep_only("run-2");
  late->fill(edit(3));
  EXPECT_TRUE(receipts->of("run-1").empty());
  EXPECT_EQ(receipts->of("run-2"), std::vector<Json>{edit(2)});
}

}  // namespace
}  // namespace ostrel::ostrel_tools
