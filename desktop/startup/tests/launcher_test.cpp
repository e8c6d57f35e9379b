// The launcher that scripts/run and the installed desktop entry start the
// program through, run from a bin folder of the test's own: beside it the
// built local account service and a stand-in program that writes down the
// account service, the storage host and the arguments it was started with.
// Without OSTREL_ACCOUNT_SERVICE the program reaches the local service of its
// data folder, the one already running when there is one; a service the
// launcher started ends with the program; a named service is passed on.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/process.h"
#include "testing/bin_dir.h"

namespace ostrel::startup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Writes one line "service|storage|launched|arguments" per start; with --hold it
// waits until the release file exists, as a running program stays.
constexpr char kStandIn[] = R"(#!/bin/sh
printf '%s|%s|%s|%s\n' "$OSTREL_ACCOUNT_SERVICE" "$OSTREL_STORAGE_HOST" "$OSTREL_ACCOUNT_SERVICE_LAUNCHED" "$*" >> "$STAND_IN_LOG"
if [ "$1" = --hold ]; then
  while [ ! -e "$STAND_IN_RELEASE" ]; do sleep 0.05; done
fi
)";

struct Launcher {
  fs::path root, bin, data, log, release;

  Launcher() {
    char pattern[] = "/tmp/ostrel-launcher-XXXXXX";
    root = ::mkdtemp(pattern);
    bin = root / "bin";
    data = root / "data";
    log = root / "starts.log";
    release = root / "release";
    fs::create_directories(bin);
    fs::copy_file(testing::bin_dir() / "ostrel-start", bin / "ostrel-start");
    fs::create_symlink(testing::bin_dir() / "ostrel-local-account-service", bin / "ostrel-local-account-service");
    std::ofstream(bin / "ostrel-desktop") << kStandIn;
    fs::permissions(bin / "ostrel-desktop", fs::perms::owner_all);
  }
  ~Launcher() { fs::remove_all(root); }

  fs::path state() const { return data / "app.ostrel.desktop/local-account-service"; }

  process::Child start(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> argv = {(bin / "ostrel-start").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = {"HOME=" + root.string(), "XDG_DATA_HOME=" + data.string(), "PATH=/usr/bin:/bin",
                                    "STAND_IN_LOG=" + log.string(), "STAND_IN_RELEASE=" + release.string()};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    auto child = process::Child::spawn({.argv = argv, .environment = env, .discard_stdout = true});
    EXPECT_TRUE(child) << (child ? "" : child.error());
    child->close_stdin();
    return std::move(*child);
  }

  // The starts the stand-in wrote down, each split at "|".
  std::vector<std::vector<std::string>> starts() const {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> fields;
      std::stringstream parts(line);
      for (std::string field; std::getline(parts, field, '|');) fields.push_back(field);
      out.push_back(fields);
    }
    return out;
  }
};

int ended(process::Child& child) {
  auto status = child.wait(process::Clock::now() + 30s);
  EXPECT_TRUE(status) << child.stderr_text();
  return status.value_or(-1);
}

// Whether a service still answers at `address` ("http://localhost:port").
bool answers(const std::string& address) {
  auto child = process::Child::spawn({.argv = {"/usr/bin/curl", "-s", "-o", "/dev/null", "--max-time", "5", address + "/"},
                                      .environment = {}, .discard_stdout = true});
  if (!child) return false;
  child->close_stdin();
  return child->wait(process::Clock::now() + 10s).value_or(7) == 0;
}

TEST(Launcher, PointsTheProgramAtTheLocalServiceOfItsDataFolderAndStopsWhatItStarted) {
  Launcher l;
  auto first = l.start({"--hold"});
  for (int i = 0; i < 300 && l.starts().empty(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(l.starts().size(), 1u) << first.stderr_text();
  const std::string service = l.starts()[0][0];
  EXPECT_TRUE(service.starts_with("http://localhost:")) << service;
  EXPECT_TRUE(l.starts()[0][1].starts_with("127.0.0.1:")) << l.starts()[0][1];
  EXPECT_TRUE(fs::exists(l.state() / "account.db"));
  // The program is told the service is the one started for its data folder.
  EXPECT_EQ(l.starts()[0][2], "1");

  // A second start (a link from the menu or the browser) reaches the same
  // service, and leaves it running for the first.
  auto second = l.start({"ostrel://open?url=https%3A%2F%2Flocalhost%2Finbox"});
  EXPECT_EQ(ended(second), 0) << second.stderr_text();
  ASSERT_EQ(l.starts().size(), 2u);
  EXPECT_EQ(l.starts()[1],
            (std::vector<std::string>{service, l.starts()[0][1], "1", "ostrel://open?url=https%3A%2F%2Flocalhost%2Finbox"}));
  EXPECT_TRUE(answers(service));

  std::ofstream(l.release) << "";
  EXPECT_EQ(ended(first), 0) << first.stderr_text();
  EXPECT_FALSE(answers(service)) << "the service the first start began ends with its program";

  // The next start begins the service again, on the port it kept.
  auto third = l.start({});
  EXPECT_EQ(ended(third), 0) << third.stderr_text();
  ASSERT_EQ(l.starts().size(), 3u);
  EXPECT_EQ(l.starts()[2][0], service);
}

// The processes of the local account service that run on `state`.
int services_on(const fs::path& state) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "cmdline");
    std::string all;
    // A process that ends while its line is read fails the read (ESRCH):
    // it runs on no folder any more.
    try {
      all.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
      continue;
    }
    std::vector<std::string> argv;
    std::stringstream parts(all);
    for (std::string arg; std::getline(parts, arg, '\0');) argv.push_back(arg);
    if (argv.size() >= 3 && argv[0].ends_with("ostrel-local-account-service") && argv[1] == "--state" &&
        fs::path(argv[2]) == state) {
      ++count;
    }
  }
  return count;
}

// A service started by hand with a seed on the program's own state folder,
// then a link opened from outside: the launcher finds that service, hands
// over its address and storage host, starts no second one on the folder,
// and leaves it running; a second service started by hand is refused.
TEST(Launcher, FindsTheServiceThatHoldsItsStateFolderWhoeverStartedIt) {
  Launcher l;
  fs::create_directories(l.state());
  fs::permissions(l.state(), fs::perms::owner_all);
  const fs::path seed = l.root / "seed.json";
  std::ofstream(seed) << R"({"contacts": [{"name": "Ada Lovelace", "email": "ada@example.com"}]})";
  auto by_hand = process::Child::spawn({.argv = {(l.bin / "ostrel-local-account-service").string(), "--state",
                                                 l.state().string(), "--seed", seed.string()},
                                        .environment = {}});
  ASSERT_TRUE(by_hand) << by_hand.error();
  by_hand->close_stdin();
  // What it prints, up to its state folder's line.
  std::string address, storage, printed;
  for (auto read = by_hand->read_line(4096, process::Clock::now() + 30s); read.status == process::LineStatus::Line;
       read = by_hand->read_line(4096, process::Clock::now() + 30s)) {
    printed += read.line;
    std::string line = read.line.substr(0, read.line.size() - 1);
    if (auto at = line.find(" at http://"); at != std::string::npos) address = line.substr(at + 4);
    if (line.starts_with("  storage:")) storage = line.substr(line.find_last_of(' ') + 1);
    if (line.starts_with("  state:")) break;
  }
  ASSERT_FALSE(address.empty()) << by_hand->stderr_text();
  // The same lines, after its process id, are in its state folder while it runs.
  {
    std::ifstream running(l.state() / "running");
    std::stringstream text;
    text << running.rdbuf();
    EXPECT_EQ(text.str(), std::to_string(by_hand->pid()) + "\n" + printed);
    EXPECT_EQ(fs::status(l.state() / "running").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }

  auto link = l.start({"--hold", "ostrel://open?url=https%3A%2F%2Flocalhost%2Fcontacts%2Fada"});
  for (int i = 0; i < 300 && l.starts().empty(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(l.starts().size(), 1u) << link.stderr_text();
  EXPECT_EQ(l.starts()[0], (std::vector<std::string>{address, storage, "1",
                                                      "--hold ostrel://open?url=https%3A%2F%2Flocalhost%2Fcontacts%2Fada"}));
  EXPECT_EQ(services_on(l.state()), 1);
  std::ofstream(l.release) << "";
  EXPECT_EQ(ended(link), 0) << link.stderr_text();
  EXPECT_TRUE(answers(address)) << "the service started by hand outlives the program";

  auto second = process::Child::spawn({.argv = {(l.bin / "ostrel-local-account-service").string(), "--state",
                                                l.state().string()},
                                       .environment = {},
                                       .discard_stdout = true});
  ASSERT_TRUE(second) << second.error();
  second->close_stdin();
  EXPECT_EQ(ended(*second), 1);
  EXPECT_NE(second->stderr_text().find("another local account service runs on the state folder"), std::string::npos)
      << second->stderr_text();
  EXPECT_TRUE(answers(address));
  EXPECT_EQ(services_on(l.state()), 1);
}

TEST(Launcher, PassesANamedAccountServiceOnAndStartsNoLocalOne) {
  Launcher l;
  // A word left in the environment does not make that service one it started.
  auto start = l.start({"--overnight"},
                       {"OSTREL_ACCOUNT_SERVICE=https://accounts.example.org", "OSTREL_ACCOUNT_SERVICE_LAUNCHED=1"});
  EXPECT_EQ(ended(start), 0) << start.stderr_text();
  EXPECT_EQ(l.starts(), (std::vector<std::vector<std::string>>{{"https://accounts.example.org", "", "", "--overnight"}}));
  EXPECT_FALSE(fs::exists(l.state()));
}

// A private session bus of the test's own, whose only activatable names are
// those `activatable` lists (a service file each, never started here).
struct PrivateBus {
  process::Child daemon;
  std::string address;
};

PrivateBus private_bus(const fs::path& folder, const std::vector<std::string>& activatable) {
  fs::create_directories(folder / "services");
  for (const auto& name : activatable) {
    std::ofstream(folder / "services" / (name + ".service")) << "[D-BUS Service]\nName=" << name << "\nExec=/bin/false\n";
  }
  std::ofstream(folder / "bus.conf")
      << "<busconfig><type>session</type><listen>unix:path=" << (folder / "socket").string() << "</listen>"
      << "<servicedir>" << (folder / "services").string() << "</servicedir>"
      << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
      << "<allow own=\"*\"/></policy></busconfig>\n";
  auto daemon = process::Child::spawn({.argv = {"/usr/bin/dbus-daemon", "--config-file=" + (folder / "bus.conf").string(),
                                                "--nofork", "--print-address"},
                                       .environment = {}});
  EXPECT_TRUE(daemon) << (daemon ? "" : daemon.error());
  daemon->close_stdin();
  auto line = daemon->read_line(4096, process::Clock::now() + 10s);
  EXPECT_EQ(line.status, process::LineStatus::Line) << daemon->stderr_text();
  std::string address = line.line.substr(0, line.line.find('\n'));
  return {std::move(*daemon), address};
}

// Started by hand with a display (a bare xvfb-run, a terminal outside the
// desktop session), the launcher names a missing or silent session bus or a
// missing Secret Service and what to run instead, before the window or the
// local account service starts; a bus that offers the Secret Service, and
// the headless scheduled start, go on to the program.
TEST(Launcher, NamesAMissingSessionBusOrSecretServiceBeforeTheWindowOpens) {
  Launcher l;
  PrivateBus bare = private_bus(l.root / "bare-bus", {});
  PrivateBus keyring = private_bus(l.root / "keyring-bus", {"org.freedesktop.secrets"});
  const std::string silent = "unix:path=" + (l.root / "no-bus").string();
  struct Case {
    std::string name;
    std::vector<std::string> args, env;
    std::string says;  // the start of what it says; empty: the program starts
  };
  const Case kCases[] = {
      {"no session bus", {}, {"DISPLAY=:99"}, "ostrel-start: no D-Bus session bus, "},
      {"no session bus, a link", {"ostrel://open?url=https%3A%2F%2Flocalhost%2Finbox"}, {"WAYLAND_DISPLAY=wayland-0"},
       "ostrel-start: no D-Bus session bus, "},
      {"a bus that does not answer", {}, {"DISPLAY=:99", "DBUS_SESSION_BUS_ADDRESS=" + silent},
       "ostrel-start: the D-Bus session bus at " + silent + " does not answer, "},
      {"a bus without the Secret Service", {}, {"DISPLAY=:99", "DBUS_SESSION_BUS_ADDRESS=" + bare.address},
       "ostrel-start: no Secret Service on the session bus, "},
      {"a bus that starts the Secret Service", {}, {"DISPLAY=:99", "DBUS_SESSION_BUS_ADDRESS=" + keyring.address}, ""},
      {"the headless scheduled start", {"--overnight"}, {"DISPLAY=:99"}, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(l.log);
    fs::remove_all(l.data);
    auto start = l.start(c.args, c.env);
    int status = ended(start);
    if (c.says.empty()) {
      EXPECT_EQ(status, 0) << start.stderr_text();
      EXPECT_EQ(l.starts().size(), 1u) << start.stderr_text();
      continue;
    }
    EXPECT_EQ(status, 1);
    const std::string said = start.stderr_text();
    EXPECT_EQ(said.rfind(c.says, 0), 0u) << said;
    // What to run instead: the keyring session of scripts/run, or a bus of
    // one's own.
    EXPECT_NE(said.find("scripts/run --with-keyring"), std::string::npos) << said;
    EXPECT_NE(said.find("dbus-run-session"), std::string::npos) << said;
    EXPECT_TRUE(l.starts().empty()) << "the window opened";
    EXPECT_FALSE(fs::exists(l.state())) << "the local account service started";
  }
}

// scripts/run as a newcomer starts it, from a copy whose setup, build and
// desktop-entry steps only write down that they ran: a missing display or
// session bus is named before the setup and the build, a missing Secret
// Service after the setup (which installs gnome-keyring) but before the build.
TEST(RunScript, NamesWhatIsMissingBeforeItBuilds) {
  char pattern[] = "/tmp/ostrel-run-script-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  fs::create_directories(root / "scripts");
  fs::copy_file(fs::path(OSTREL_SOURCE_DIR) / "scripts/run", root / "scripts/run");
  const fs::path steps = root / "steps.log";
  for (const char* step : {"setup", "build", "desktop-entry"}) {
    std::ofstream(root / "scripts" / step) << "#!/bin/sh\necho " << step << " >> \"$STEPS_LOG\"\n";
    fs::permissions(root / "scripts" / step, fs::perms::owner_all);
  }
  struct Case {
    std::string name;
    std::vector<std::string> env;
    std::string says, steps;
  };
  const Case kCases[] = {
      {"no display", {}, "scripts/run: no display: ", ""},
      {"no session bus", {"DISPLAY=:99"}, "scripts/run: no D-Bus session bus: ", ""},
      {"no Secret Service", {"DISPLAY=:99", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root / "no-bus").string()},
       "scripts/run: no Secret Service on the session bus: ", "setup\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(steps);
    std::vector<std::string> env = {"HOME=" + root.string(), "PATH=/usr/bin:/bin", "STEPS_LOG=" + steps.string()};
    env.insert(env.end(), c.env.begin(), c.env.end());
    auto child = process::Child::spawn({.argv = {(root / "scripts/run").string()}, .environment = env});
    ASSERT_TRUE(child) << child.error();
    auto status = child->wait(process::Clock::now() + 30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(child->stderr_text().rfind(c.says, 0), 0u) << child->stderr_text();
    std::ifstream written(steps);
    std::stringstream ran;
    ran << written.rdbuf();
    EXPECT_EQ(ran.str(), c.steps);
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace ostrel::startup
