// Overnight's wake in the real shell on a private X server, in a new home
// with umask 022 whose XDG folders do not exist yet: the owner signs in
// through the local account service program, turns Overnight on in
// Settings → Ostrel Overnight, and asks to wake the computer; a stand-in
// pkexec runs the administrator's script against a root of the test, so the
// wake timer appears there and "Remove the wake schedule" takes it away
// again through the same prompt. Afterwards every folder the signed-in run
// made in the home, the web view's own included, is private (0700), and so
// is the web view's HSTS database; each of the program's folders was private
// from the moment it was made, not made open and closed afterwards.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "desktop/app/overnight_state.h"
#include "desktop/assistant/overnight/run_services.h"
#include "desktop/assistant/overnight/tests/fake_programs.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/shell/gtk/tests/step_script.h"
#include "desktop/startup/entry.h"
#include "desktop/startup/window_tests/sign_in_support.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;

// The folders made in this process while the test watches, each with the
// mode its mkdir asked for (before the umask).
struct MadeFolders {
  std::mutex lock;
  std::string under;  // only folders below this one are noted
  std::map<std::string, mode_t> asked;
};

MadeFolders& made_folders() {
  static MadeFolders* folders = new MadeFolders;
  return *folders;
}

// Set while the test notes folders.
bool noting_folders = false;

void note_made(const char* path, mode_t mode) {
  auto& folders = made_folders();
  std::lock_guard guard(folders.lock);
  const std::string name = std::filesystem::absolute(path).lexically_normal().string();
  if (!folders.under.empty() && name.starts_with(folders.under)) folders.asked.emplace(name, mode);
}

}  // namespace
}  // namespace ostrel::gtk_shell

// Every mkdir of this process, the program's, GLib's and the standard
// library's, comes here first and is noted when it made a folder below the
// watched one. ThreadSanitizer's own start-up makes its report folder
// through here before it can follow any of this program's code, so this
// function is left uninstrumented and touches nothing else until the test
// notes folders.
extern "C" __attribute__((no_sanitize("thread"))) int mkdir(const char* path, mode_t mode) {
  int made = static_cast<int>(::syscall(SYS_mkdirat, AT_FDCWD, path, mode));
  if (made == 0 && __atomic_load_n(&ostrel::gtk_shell::noting_folders, __ATOMIC_ACQUIRE)) {
    ostrel::gtk_shell::note_made(path, mode);
  }
  return made;
}

namespace ostrel::gtk_shell {
namespace {

constexpr char kWakeTimer[] = "app.ostrel.desktop.overnight-wake.timer";

std::string page(const std::string& body) { return page_script(kPressHelpers, body); }

// The Overnight section's wake card: "card|<its text>|<its buttons>|<how
// many of them stick out of the card>".
const std::string kWakeCard = page(
    "var c = scope('Wake this computer'); if (!c) return 'waiting|' + document.body.innerText.slice(0, 400);"
    "var r = c.getBoundingClientRect(); var buttons = Array.from(c.querySelectorAll('button'));"
    "var outside = buttons.filter(function (b) { var x = b.getBoundingClientRect();"
    "  return x.left < r.left - 1 || x.right > r.right + 1 || x.width === 0; }).length;"
    "return 'card|' + c.innerText + '|' + buttons.map(function (b) {"
    "  return b.innerText.trim() + (b.disabled ? ' (disabled)' : ''); }).join(',') + '|outside ' + outside;");

// Every folder or file under `root` that another user can reach (each
// folder above it, below `root`, lets others or the group through) and that
// lets them in, as "<mode> <path>" lines. What lies in a private folder is
// private whatever its own mode.
std::string open_entries(const fs::path& root) {
  std::ostringstream out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) continue;
    if ((info.st_mode & 077) == 0) continue;
    bool reachable = true;
    for (fs::path up = it->path().parent_path(); reachable && up != root; up = up.parent_path()) {
      struct stat folder {};
      reachable = ::lstat(up.c_str(), &folder) == 0 && (folder.st_mode & 011) != 0;
    }
    if (reachable) out << std::oct << (info.st_mode & 07777) << " " << it->path().string() << "\n";
  }
  return out.str();
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(GtkShell, OvernightWakeThroughThePromptAndPrivateFoldersInTheRealWindow) {
  char pattern[] = "/tmp/ostrel-overnight-window-XXXXXX";
  fs::path data = ::mkdtemp(pattern);
  fs::path home = data / "home";
  fs::path programs = data / "programs";
  fs::path root = data / "root";
  fs::path png = data / "overnight.png";
  fs::path woken_png = data / "woken.png";
  constexpr mode_t kRunMask = 022;
  const mode_t mask = ::umask(kRunMask);
  // An open home, as many are: only what the program makes keeps others out.
  ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
  fs::create_directories(programs);
  {
    std::lock_guard guard(made_folders().lock);
    made_folders().under = home.string() + "/";
  }
  __atomic_store_n(&noting_folders, true, __ATOMIC_RELEASE);
  // A new home: the XDG folders are the defaults, none of them made yet.
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);

  LocalService service = start_service(data / "local-account-service");
  ASSERT_TRUE(service.address.starts_with("http://localhost:")) << service.address;

  auto wired = std::make_shared<overnight::RunServices>();
  wired->limits.systemctl = overnight::testing::fake_systemctl(programs);
  wired->limits.systemd_inhibit = overnight::testing::fake_inhibit(programs);
  wired->limits.pkexec = overnight::testing::fake_pkexec(programs, root);
  wired->limits.system_root = root;
  wired->limits.systemd_running = programs;
  wired->limits.executable = fs::path("/bin/true");

  app::EntryParts parts = signed_in_parts(service, data);
  parts.options.data_dir = home / ".local" / "share" / "app.ostrel.desktop";
  parts.options.cache_dir = home / ".cache" / "app.ostrel.desktop";
  parts.options.config_dir = home / ".config" / "app.ostrel.desktop";
  parts.options.home = home;
  parts.single_instance = true;
  parts.assembled = [wired](const app::AppHandle& app) { app.state<overnight::OvernightState>().services = wired; };
  GtkShell shell({.site_data_dir = *parts.options.data_dir / "site-data"});

  SignInPages signin;
  std::string settings, switched, scheduled, asked, confirmed, woken, removing, removed, last_seen;
  bool captured = false, woken_captured = false;
  auto note = [&last_seen](const std::string& s) {
    if (!s.empty()) last_seen = s;
  };
  auto card_with = [&](const std::string& part) {
    return [&, part](const std::string& s) {
      note(s);
      return s.starts_with("card|") && s.find(part) != std::string::npos;
    };
  };
  Pages pages(shell);
  std::vector<Script::Step> steps = sign_in_steps(shell, pages, service, signin);
  steps.insert(
      steps.end(),
      {
          pages.read_until("main", page("return press('Ostrel navigation', 'Settings');"), pressed, settings),
          pages.read_until("main", page(settings_entry_body("Ostrel Overnight")),
                           pressed, settings),
          pages.read_until("main", page(kOvernightOnBody),
                           pressed, switched),
          pages.read_until("main", page(kOvernightScheduledBody),
                           noting_start(last_seen, {"on|"}),
                           scheduled),
          pages.read_until("main", page("return press('Wake this computer', 'Wake this computer for Overnight…');"), pressed, asked),
          pages.read_until("main", page("return press('Wake this computer', 'Continue to system prompt');"), pressed, confirmed),
          pages.read_until("main", kWakeCard, card_with("Remove the wake schedule"), woken),
          pages.read_until("main", page("scope('Wake this computer').scrollIntoView({block: 'center'}); return 'pressed';"),
                           pressed, removing),
          capture_when_drawn(shell, woken_png, woken_captured),
          pages.read_until("main", page("return press('Wake this computer', 'Remove the wake schedule');"), pressed, removing),
          pages.read_until("main", kWakeCard, card_with("Wake this computer for Overnight…"), removed),
          capture_and_exit(shell, png, captured),
      });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script); };

  EXPECT_EQ(app::run(shell, std::move(parts)), 0) << signin.last_seen.substr(0, 400) << "\n" << last_seen.substr(0, 1500);
  ::umask(mask);
  ASSERT_TRUE(signin.home.starts_with("home|")) << signin.home.substr(0, 300);
  EXPECT_NE(scheduled.find("Next run "), std::string::npos) << scheduled;

  // One prompt set the wake, one took it away; the script ran as root would.
  EXPECT_EQ(overnight::testing::lines_of(programs / "pkexec.log"),
            (std::vector<std::string>{"/bin/sh -c", "/bin/sh -c"}));
  EXPECT_NE(woken.find("Remove the wake schedule"), std::string::npos) << woken;
  EXPECT_TRUE(woken.ends_with("|outside 0")) << woken;
  EXPECT_EQ(overnight::testing::lines_of(root / "usr" / "bin" / "systemctl.log"),
            (std::vector<std::string>{"daemon-reload", std::string("enable --now ") + kWakeTimer,
                                      std::string("disable --now ") + kWakeTimer, "daemon-reload"}));
  EXPECT_FALSE(fs::exists(root / "etc" / "systemd" / "system" / kWakeTimer));
  EXPECT_NE(removed.find("Wake this computer for Overnight…"), std::string::npos) << removed;
  EXPECT_TRUE(removed.ends_with("|outside 0")) << removed;

  // What the signed-in run made in the new home is private.
  const std::string name = g_get_prgname() ? g_get_prgname() : "";
  ASSERT_FALSE(name.empty());
  for (const auto& made : {home / ".local", home / ".local" / "share", home / ".cache", home / ".config",
                           home / ".local" / "share" / name, home / ".cache" / name,
                           home / ".local" / "share" / "app.ostrel.desktop"}) {
    EXPECT_EQ(mode_of(made), 0700u) << made;
  }
  // ... and none of the program's folders was ever open to others: each was
  // made owner-only, whatever the umask.
  {
    std::lock_guard guard(made_folders().lock);
    for (const auto& made : {home / ".local", home / ".local" / "share", home / ".local" / "share" / "app.ostrel.desktop",
                             home / ".cache" / "app.ostrel.desktop", home / ".config" / "app.ostrel.desktop"}) {
      auto asked = made_folders().asked.find(made.string());
      if (asked == made_folders().asked.end()) continue;  // the run did not need it
      EXPECT_EQ(asked->second & ~kRunMask & 077, 0u) << made << " was made " << std::oct << (asked->second & ~kRunMask);
    }
    EXPECT_TRUE(made_folders().asked.contains((home / ".local" / "share" / "app.ostrel.desktop").string()));
    made_folders().under.clear();
  }
  __atomic_store_n(&noting_folders, false, __ATOMIC_RELEASE);
  EXPECT_EQ(open_entries(home), "");
  EXPECT_EQ(mode_of(home / ".cache" / name / "hsts-storage.sqlite"), 0600u);

  // The card with the wake set, as the owner sees it.
  EXPECT_TRUE(woken_captured);
  if (woken_captured) expect_a_picture(woken_png);
  expect_picture_and_clean_up(service, data, png, captured);
}

}  // namespace
}  // namespace ostrel::gtk_shell
