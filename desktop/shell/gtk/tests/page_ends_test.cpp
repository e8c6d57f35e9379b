// When a page's web process ends: loaded again at once, unless the end
// before came within a minute, when the notice waits for the owner.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/shell/gtk/page_recovery.h"

namespace ostrel::gtk_shell {
namespace {

using std::chrono::seconds;

struct EndsCase {
  std::string name;
  std::vector<seconds> at;  // each end, from the first
  std::vector<PageEndAnswer> answers;
};

constexpr auto R = PageEndAnswer::Reload;
constexpr auto N = PageEndAnswer::Notice;

const EndsCase kEnds[] = {
    {"the first end", {seconds(0)}, {R}},
    {"again soon", {seconds(0), seconds(5)}, {R, N}},
    {"again just inside the minute", {seconds(0), seconds(59)}, {R, N}},
    {"again after the minute", {seconds(0), seconds(60)}, {R, R}},
    {"soon after the owner's Reload", {seconds(0), seconds(5), seconds(20)}, {R, N, N}},
    {"long after the notice", {seconds(0), seconds(5), seconds(300)}, {R, N, R}},
};

TEST(PageEnds, AnEndSoonAfterTheLastWaitsForTheOwner) {
  for (const auto& c : kEnds) {
    PageEnds ends;
    const auto start = PageEnds::Clock::time_point() + std::chrono::hours(1);
    std::vector<PageEndAnswer> answers;
    for (auto at : c.at) answers.push_back(ends.ended(start + at));
    EXPECT_EQ(answers, c.answers) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::gtk_shell
