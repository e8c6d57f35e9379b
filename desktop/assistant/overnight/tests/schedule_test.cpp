// The systemd timer's unit files and its calls, the wake timer through the
// administrator prompt, and the keep-awake hold, against stand-ins of
// systemctl, pkexec and systemd-inhibit.
#include <csignal>
#include <fstream>
#include <utility>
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

// The wake timer through a stand-in pkexec that runs the administrator's
// script against a root of the test.
struct WakeFixture {
  ostrel::testing::TempFolder dir{"overnight-wake"};
  fs::path root = dir.path() / "root";
  schedule::WakePlace place;

  WakeFixture() {
    place.label = "app.ostrel.desktop.overnight-wake";
    place.root = root;
    place.pkexec = fake_pkexec(dir.path(), root);
    place.available = true;
  }
  fs::path units() const { return root / "etc" / "systemd" / "system"; }
  std::vector<std::string> prompts() const { return lines_of(dir.path() / "pkexec.log"); }
  std::vector<std::string> systemctl() const { return lines_of(root / "usr" / "bin" / "systemctl.log"); }
  bool any_unit() const {
    std::error_code ec;
    if (!fs::exists(units(), ec)) return false;
    return fs::directory_iterator(units()) != fs::directory_iterator();
  }
};

TEST(OvernightWake, EnablingInstallsASystemTimerThatWakesTwoMinutesEarlyAndReadsBack) {
  WakeFixture f;
  EXPECT_EQ(schedule::current_repeat(f.place), std::nullopt);
  ASSERT_TRUE(schedule::enable_wake(f.place, 3, 0));
  EXPECT_EQ(f.prompts(), (std::vector<std::string>{"/bin/sh -c"}));
  EXPECT_EQ(text_of(f.units() / "app.ostrel.desktop.overnight-wake.timer"),
            "[Unit]\n"
            "Description=Wake this computer for the Ostrel overnight run\n"
            "\n"
            "[Timer]\n"
            "OnCalendar=*-*-* 02:58:00\n"
            "WakeSystem=true\n"
            "AccuracySec=1s\n"
            "Unit=app.ostrel.desktop.overnight-wake.service\n"
            "\n"
            "[Install]\n"
            "WantedBy=timers.target\n");
  EXPECT_EQ(text_of(f.units() / "app.ostrel.desktop.overnight-wake.service"), schedule::wake_service_text());
  EXPECT_NE(schedule::wake_service_text().find("ExecStart=/bin/true\n"), std::string::npos);
  EXPECT_EQ(f.systemctl(), (std::vector<std::string>{"daemon-reload", "enable --now app.ostrel.desktop.overnight-wake.timer"}));
  EXPECT_EQ(schedule::current_repeat(f.place), 178u);
  EXPECT_TRUE(schedule::ours(3, 0, schedule::current_repeat(f.place)));
  EXPECT_FALSE(schedule::ours(3, 1, schedule::current_repeat(f.place)));

  // A new run time moves the same timer; midnight wraps back a day.
  ASSERT_TRUE(schedule::enable_wake(f.place, 0, 1));
  EXPECT_EQ(schedule::current_repeat(f.place), 1439u);
  EXPECT_TRUE(schedule::ours(0, 1, 1439));
  EXPECT_TRUE(schedule::ours(0, 0, 1438));
  EXPECT_FALSE(schedule::ours(3, 0, std::nullopt));
}

TEST(OvernightWake, ADismissedRefusedOrFailedPromptLeavesNothingInstalled) {
  struct Case {
    const char* name;
    const char* file;  // beside the stand-in pkexec, or in its root's systemctl folder
    bool in_root;
    const char* text;
  };
  const Case cases[] = {
      {"dismissed", "dismiss", false, schedule::kWakeNotChangedText},
      {"not allowed", "refuse", false, schedule::kWakeNotChangedText},
      {"systemd refused the timer", "fail-enable", true, schedule::kWakeRefusedText},
      {"systemd could not reload", "fail-daemon-reload", true, schedule::kWakeRefusedText},
  };
  for (const auto& c : cases) {
    WakeFixture f;
    std::ofstream((c.in_root ? f.root / "usr" / "bin" : f.dir.path()) / c.file);
    auto enabled = schedule::enable_wake(f.place, 3, 0);
    ASSERT_FALSE(enabled) << c.name;
    EXPECT_EQ(enabled.error(), c.text) << c.name;
    EXPECT_FALSE(f.any_unit()) << c.name;
    EXPECT_EQ(schedule::current_repeat(f.place), std::nullopt) << c.name;
  }
  WakeFixture missing;
  missing.place.pkexec = missing.dir.path() / "no-pkexec";
  EXPECT_EQ(schedule::enable_wake(missing.place, 3, 0).error(), schedule::kCouldNotAskText);
}

TEST(OvernightWake, DisablingRemovesTheTimerThroughThePromptOnlyWhenThereIsOne) {
  WakeFixture f;
  ASSERT_TRUE(schedule::disable_wake(f.place));
  EXPECT_TRUE(f.prompts().empty());  // nothing to remove: no prompt

  ASSERT_TRUE(schedule::enable_wake(f.place, 23, 30));
  std::ofstream(f.dir.path() / "dismiss");
  EXPECT_EQ(schedule::disable_wake(f.place).error(), schedule::kWakeNotChangedText);
  EXPECT_EQ(schedule::current_repeat(f.place), 23u * 60 + 28);  // a cancelled removal keeps it
  fs::remove(f.dir.path() / "dismiss");

  ASSERT_TRUE(schedule::disable_wake(f.place));
  EXPECT_FALSE(f.any_unit());
  EXPECT_EQ(schedule::current_repeat(f.place), std::nullopt);
  EXPECT_EQ(f.prompts().size(), 3u);
  auto calls = f.systemctl();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "disable --now app.ostrel.desktop.overnight-wake.timer");
  EXPECT_EQ(calls.back(), "daemon-reload");
}

TEST(OvernightWake, WithoutPkexecOrSystemdNothingIsAsked) {
  WakeFixture f;
  f.place.available = false;
  EXPECT_EQ(schedule::enable_wake(f.place, 3, 0).error(), schedule::kWakeUnavailableText);
  EXPECT_TRUE(f.prompts().empty());

  // Only a timer line in the form this job writes reads as a wake time.
  fs::create_directories(f.units());
  const std::pair<const char*, std::optional<std::uint32_t>> lines[] = {
      {"OnCalendar=*-*-* 02:58:00\n", 178u}, {"OnCalendar=*-*-* 2:58:00\n", std::nullopt},
      {"OnCalendar=*-*-* 24:00:00\n", std::nullopt}, {"OnCalendar=Mon *-*-* 02:58:00\n", std::nullopt},
      {"OnCalendar=*-*-* 02:58:30\n", std::nullopt}, {"WakeSystem=true\n", std::nullopt},
  };
  for (const auto& [line, minute] : lines) {
    std::ofstream(f.units() / "app.ostrel.desktop.overnight-wake.timer") << "[Timer]\n" << line;
    EXPECT_EQ(schedule::current_repeat(f.place), minute) << line;
  }
}

TEST(OvernightAwake, HoldsThroughSystemdInhibitUntilReleased) {
  ostrel::testing::TempFolder dir{"overnight"};
  OvernightLimits limits;
  limits.systemd_inhibit = fake_inhibit(dir.path());
  auto awake = schedule::Awake::hold(limits, 2700);
  ASSERT_TRUE(awake.holding());
  ASSERT_TRUE(appears(dir.path() / "inhibit.pid"));
  EXPECT_EQ(lines_of(dir.path() / "inhibit.log"),
            (std::vector<std::string>{"--what=idle --who=Ostrel --why=An overnight run is working --mode=block "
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
