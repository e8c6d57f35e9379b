// How a Telegram run's end becomes its label, and the back-off between the
// failed attempts of a start-mode run.
#include <gtest/gtest.h>

#include "desktop/sources/telegram_helper/run_control.h"

namespace {

using namespace ostrel::telegram_helper;
using namespace std::chrono_literals;
using ostrel::helper_supervisor::RunEnd;
using Kind = RunEnd::Kind;

RunEnd exited(int status, bool account = false) {
  RunEnd end{Kind::Exited};
  end.normal_exit = true;
  end.exit_status = status;
  end.had_account = account;
  return end;
}

TEST(TelegramRunControl, EndLabels) {
  using Label = std::optional<std::string>;
  struct Case {
    RunEnd end;
    Mode mode;
    bool authorized, logged_out;
    Label label;
  };
  RunEnd signalled{Kind::Exited};
  std::vector<Case> cases = {
      {RunEnd{Kind::Refused, "store_key"}, Mode::Start, false, false, "store_key"},
      {RunEnd{Kind::Stopped, "off"}, Mode::Start, false, false, "off"},
      {RunEnd{Kind::Stopped, "consumer_gone"}, Mode::Start, false, false, "stopped"},
      {RunEnd{Kind::AccountMismatch}, Mode::Start, false, false, "account_mismatch"},
      {RunEnd{Kind::Failed}, Mode::Start, false, false, std::nullopt},
      {signalled, Mode::Start, false, false, std::nullopt},
      {exited(64), Mode::Start, false, false, "protocol_error"},
      {exited(77), Mode::Start, false, false, "relogin_required"},
      {exited(78), Mode::Start, false, false, "unsupported"},
      {exited(0), Mode::Start, false, false, std::nullopt},
      {exited(1), Mode::Login, true, false, std::nullopt},
      {exited(0, true), Mode::Login, true, false, "logged_in"},
      {exited(0, true), Mode::Login, false, false, "stopped"},
      {exited(0, false), Mode::Login, true, false, "stopped"},
      {exited(0), Mode::Logout, false, true, "signed_out"},
      {exited(0), Mode::Logout, false, false, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(end_label(c.end, c.mode, c.authorized, c.logged_out), c.label) << i;
  }
}

TEST(TelegramRunControl, BackOffDoublesToItsCap) {
  Timings timings;
  std::vector<long> waits;
  for (std::uint32_t n = 0; n < 12; ++n) {
    waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(backoff_delay(n, timings)).count());
  }
  EXPECT_EQ(waits, (std::vector<long>{1, 2, 4, 8, 16, 32, 64, 128, 256, 300, 300, 300}));
  EXPECT_EQ(backoff_delay(UINT32_MAX, timings), 300s);
  timings.backoff_base = 1ms;
  timings.backoff_cap = 300ms;
  EXPECT_EQ(backoff_delay(3, timings), 8ms);
}

}  // namespace
