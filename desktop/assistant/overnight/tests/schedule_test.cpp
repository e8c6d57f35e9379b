// The systemd timer's unit files and its calls, and the keep-awake hold,
// against stand-ins of systemctl and systemd-inhibit.
#include <csignal>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "desktop/assistant/overnight/schedule.h"
#include "desktop/assistant/overnight/tests/fake_programs.h"
#include "testing/temp_folder.h"

namespace ostrel::overnight {
namespace {

using namespace testing;
constexpr char kLabel[] = "app.ostrel.desktop.overnight";

struct ScheduleFixture {
  ostrel::testing::TempFolder dir{"overnight"};
  fs::path units = dir.path() / "config" / "systemd" / "user";
  schedule::Place place;

  explicit ScheduleFixture(const fs::path& executable = "/opt/ostrel/ostrel-desktop") {
    place.label = kLabel;
    place.unit_folder = units;
    place.executable = executable;
    place.systemctl = fake_systemctl(dir.path());
  }
  std::vector<std::string> calls() const { return lines_of(dir.path() / "systemctl.log"); }
};

TEST(OvernightSchedule, UnitTextsQuoteThePathForSystemd) {
  auto word = schedule::exec_word("/opt/My Apps/100%/$HOME/a\"b\\c/ostrel-desktop");
  ASSERT_TRUE(word) << word.error();
  EXPECT_EQ(schedule::service_text(*word),
            "[Unit]\n"
            "Description=Ostrel overnight run\n"
            "\n"
            "[Service]\n"
            "Type=simple\n"
            "ExecStart=\"/opt/My Apps/100%%/$$HOME/a\\\"b\\\\c/ostrel-desktop\" --overnight\n"
            "Nice=10\n"
            "IOSchedulingClass=idle\n");
  EXPECT_EQ(schedule::timer_text(kLabel, 3, 5),
            "[Unit]\n"
            "Description=Ostrel overnight run, every day\n"
            "\n"
            "[Timer]\n"
            "OnCalendar=*-*-* 03:05:00\n"
            "Persistent=true\n"
            "Unit=app.ostrel.desktop.overnight.service\n"
            "\n"
            "[Install]\n"
            "WantedBy=timers.target\n");
  for (const char* bad : {"ostrel-desktop", "/opt/a\nb", "/opt/a\tb", "/opt/\x7f", "/opt/\xff\xfe"}) {
    auto refused = schedule::exec_word(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), schedule::kLocationInvalidText);
  }
}

TEST(OvernightSchedule, InstallWritesTheUnitsAndEnablesTheTimerAndUninstallUndoesIt) {
  ScheduleFixture f("/opt/My Apps/ostrel-desktop");
  EXPECT_FALSE(schedule::installed(f.place));
  ASSERT_TRUE(schedule::install(f.place, 23, 0));
  EXPECT_TRUE(schedule::installed(f.place));
  EXPECT_NE(text_of(f.units / (std::string(kLabel) + ".timer")).find("OnCalendar=*-*-* 23:00:00\n"), std::string::npos);
  EXPECT_NE(text_of(f.units / (std::string(kLabel) + ".service")).find("ExecStart=\"/opt/My Apps/ostrel-desktop\" --overnight\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(f.units / (std::string(kLabel) + ".timer.tmp")));

  schedule::uninstall(f.place);
  EXPECT_FALSE(schedule::installed(f.place));
  EXPECT_FALSE(fs::exists(f.units / (std::string(kLabel) + ".service")));
  EXPECT_EQ(f.calls(), (std::vector<std::string>{"--user daemon-reload",
                                                 "--user enable --now app.ostrel.desktop.overnight.timer",
                                                 "--user disable --now app.ostrel.desktop.overnight.timer",
                                                 "--user daemon-reload"}));
}

TEST(OvernightSchedule, ATimerSystemdRefusedLeavesNoUnits) {
  struct Case {
    const char* name;
    const char* fail;  // the word whose call fails; empty: systemctl is missing
    const char* text;
  };
  const Case cases[] = {
      {"enable refused", "enable", schedule::kNotAcceptedText},
      {"reload refused", "daemon-reload", schedule::kNotAcceptedText},
      {"no systemctl", "", schedule::kManagerUnavailableText},
  };
  for (const auto& c : cases) {
    ScheduleFixture f;
    if (*c.fail) {
      std::ofstream(f.dir.path() / (std::string("fail-") + c.fail));
    } else {
      f.place.systemctl = f.dir.path() / "missing";
    }
    auto installed = schedule::install(f.place, 3, 0);
    ASSERT_FALSE(installed) << c.name;
    EXPECT_EQ(installed.error(), c.text) << c.name;
    EXPECT_FALSE(schedule::installed(f.place)) << c.name;
    EXPECT_FALSE(fs::exists(f.units / (std::string(kLabel) + ".service"))) << c.name;
  }
}

TEST(OvernightSchedule, InstallRefusesBeforeTouchingFiles) {
  ScheduleFixture relative("ostrel-desktop");
  EXPECT_EQ(schedule::install(relative.place, 3, 0).error(), schedule::kLocationInvalidText);
  ScheduleFixture unknown;
  unknown.place.executable.reset();
  EXPECT_EQ(schedule::install(unknown.place, 3, 0).error(), schedule::kLocationUnavailableText);
  ScheduleFixture homeless;
  homeless.place.unit_folder = std::unexpected(std::string(schedule::kHomeUnavailableText));
  EXPECT_EQ(schedule::install(homeless.place, 3, 0).error(), schedule::kHomeUnavailableText);
  EXPECT_FALSE(schedule::installed(homeless.place));
  for (auto* f : {&relative, &unknown, &homeless}) {
    EXPECT_FALSE(fs::exists(f->units));
    EXPECT_TRUE(f->calls().empty());
  }
}

TEST(OvernightSchedule, ThereIsNoWakeSchedule) {
  EXPECT_EQ(schedule::current_repeat(), std::nullopt);
  EXPECT_EQ(schedule::enable_wake(3, 0).error(), schedule::kWakeUnavailableText);
  EXPECT_TRUE(schedule::ours(3, 0, 178));
  EXPECT_FALSE(schedule::ours(3, 1, 178));
  EXPECT_TRUE(schedule::ours(0, 0, 1438));
  EXPECT_TRUE(schedule::ours(0, 1, 1439));
  EXPECT_FALSE(schedule::ours(3, 0, std::nullopt));
}

TEST(OvernightAwake, HoldsThroughSystemdInhibitUntilReleased) {
  ostrel::testing::TempFolder dir{"overnight"};
  OvernightLimits limits;
  limits.systemd_inhibit = fake_inhibit(dir.path());
  auto awake = schedule::Awake::hold(limits, 2700);
  ASSERT_TRUE(awake.holding());
  ASSERT_TRUE(appears(dir.path() / "inhibit.pid"));
  EXPECT_EQ(lines_of(dir.path() / "inhibit.log"),
            (std::vector<std::string>{"--what=idle:sleep --who=Ostrel --why=An overnight run is working --mode=block "
                                      "/usr/bin/timeout 2700 /usr/bin/tail --pid=" +
                                      std::to_string(::getpid()) + " -f /dev/null"}));
  pid_t pid = std::stoi(text_of(dir.path() / "inhibit.pid"));
  awake.release();
  EXPECT_FALSE(awake.holding());
  EXPECT_NE(::kill(pid, 0), 0);  // ended and reaped
  awake.release();

  limits.systemd_inhibit = dir.path() / "missing";
  EXPECT_FALSE(schedule::Awake::hold(limits, 60).holding());
}

}  // namespace
}  // namespace ostrel::overnight
