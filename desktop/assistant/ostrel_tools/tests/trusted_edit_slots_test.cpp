#include "desktop/assistant/ostrel_tools/trusted_edit_slots.h"

#include <gtest/gtest.h>

namespace ostrel::ostrel_tools {
namespace {

using json::Json;

Json edit(int n) { return Json{{"kind", "edit"}, {"n", n}}; }

struct Slots {
  std::shared_ptr<RunReceipts> receipts = std::make_shared<RunReceipts>();

  std::optional<EditSlot> reserve(const std::string& run) { return reserve_edit(receipts, run, 3); }
  void fill(EditSlot& slot, Json receipt) { slot.fill(std::move(receipt)); }
  std::vector<Json> of(const std::string& run) { return receipts->of(run); }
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

TEST(TrustedEditSlots, ANewRunKeepsOnlyItsOwnReceiptsAndOpenPlaces) {
  Slots s;
  s.receipts->append("run-1", edit(1));
  s.receipts->append("run-2", Json{{"kind", "calendar"}});
  s.receipts->append("run-1", edit(2));
  EXPECT_EQ(s.of("run-1"), (std::vector<Json>{edit(1), edit(2)}));
  auto open = s.reserve("run-1");
  ASSERT_TRUE(open);
  EXPECT_FALSE(s.reserve("run-1")) << "two receipts and one open place";

  s.receipts->keep_only("run-2");
  EXPECT_TRUE(s.of("run-1").empty());
  EXPECT_TRUE(s.receipts->open_edits.empty()) << "the old run's open place went with it";
  EXPECT_EQ(s.of("run-2"), (std::vector<Json>{Json{{"kind", "calendar"}}}));
  std::vector<EditSlot> places;
  for (int i = 0; i < 3; ++i) {
    auto place = s.reserve("run-2");
    ASSERT_TRUE(place) << i;
    places.push_back(std::move(*place));
  }
  open.reset();  // given back after its run was dropped: frees nothing of the bound run
  EXPECT_FALSE(s.reserve("run-2"));
}

}  // namespace
}  // namespace ostrel::ostrel_tools
