// An application with the in-memory shell and keyring, a data folder of its
// own and a signed-in owner, for the Instagram bridge's tests.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "core/crypto.h"
#include "core/json.h"
#include "desktop/account/slots.h"
#include "desktop/app/terminal_opener.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/app/app_handle.h"
#include "desktop/sources/instagram/folders.h"
#include "desktop/sources/instagram/instagram_state.h"
#include "desktop/sources/instagram/session_store.h"
#include "testing/fake_shell.h"
#include "testing/memory_secrets.h"
#include "testing/program_states.h"
#include "testing/temp_folder.h"

namespace ostrel::instagram::testing {

using namespace std::chrono_literals;

inline constexpr char kOwner[] = "owner-1";
inline constexpr char kSessionService[] = "app.ostrel.test.instagram-session";

// Keeps the launchers it is asked to open, with their text, and opens none.
class RecordingTerminal : public app::TerminalOpener {
 public:
  std::expected<void, std::string> open(const std::filesystem::path& launcher) override {
    std::lock_guard lock(lock_);
    opened_.push_back(launcher);
    return {};
  }
  std::vector<std::filesystem::path> opened() {
    std::lock_guard lock(lock_);
    return opened_;
  }

 private:
  std::mutex lock_;
  std::vector<std::filesystem::path> opened_;
};

// One real virtual environment with the stand-in Instagram client for the
// whole test program (making one takes seconds); each test's Instagram
// folder links to it. The scenario is set per test.
struct StandInVenv {
  std::filesystem::path folder;
  std::filesystem::path client;  // the stand-in's package folder: scenario and logs

  static StandInVenv& shared() {
    static StandInVenv venv = make();
    return venv;
  }
  void scenario(const json::Json& fields) const {
    std::ofstream(client / "scenario.json", std::ios::trunc) << json::dump(fields);
    std::filesystem::remove(client / "requests.log");
    std::filesystem::remove(client / "sleeps.log");
    std::filesystem::remove(client / "held");
    std::filesystem::remove(client / "release");
  }
  std::vector<std::string> requests() const {
    std::vector<std::string> endpoints;
    std::ifstream in(client / "requests.log");
    for (std::string line; std::getline(in, line);) {
      endpoints.push_back(json::parse_strict(line).value()["endpoint"].get<std::string>());
    }
    return endpoints;
  }

 private:
  static StandInVenv make() {
    static ostrel::testing::TempFolder home{"instagram-venv"};
    StandInVenv venv;
    venv.folder = home.path() / "venv";
    const std::string maker = std::string(OSTREL_SOURCE_DIR) + "/testing/instagram_client/make_venv.py";
    const std::string out = (home.path() / "client").string();
    const std::string line = "/usr/bin/python3 '" + maker + "' '" + venv.folder.string() + "' > '" + out + "'";
    if (std::system(line.c_str()) != 0) throw std::runtime_error("could not make the stand-in venv");
    std::ifstream in(out);
    std::string client;
    std::getline(in, client);
    venv.client = client;
    return venv;
  }
};

struct InstagramApp {
  ostrel::testing::FakeShell shell;
  std::shared_ptr<ostrel::testing::MemorySecrets> secrets = std::make_shared<ostrel::testing::MemorySecrets>();
  std::shared_ptr<RecordingTerminal> terminal = std::make_shared<RecordingTerminal>();
  ostrel::testing::TempFolder data{"instagram"};
  std::shared_ptr<app::AppCore> core;
  app::AppHandle app;

  InstagramApp() {
    app::AppOptions options;
    options.secrets = secrets;
    options.terminal_opener = terminal;
    options.data_dir = data.path() / "data";
    core = std::make_shared<app::AppCore>(shell, std::move(options));
    core->context.identifier = ostrel_account::testing::kIdentifier;
    ostrel::testing::register_program_states(core->states);
    app = app::AppHandle(core);
  }
  ~InstagramApp() { core->shut_down(); }

  InstagramState& state() { return app.state<InstagramState>(); }
  std::filesystem::path base() const { return data.path() / "data" / "instagram"; }

  void sign_in(const std::string& sub = kOwner) {
    auto session = ostrel_account::testing::session_for(sub, "r", {}, 4'000'000'000);
    ASSERT_TRUE(ostrel_account::save_slot(app, ostrel_account::kUserSlot, session));
  }
  void sign_out() { ASSERT_TRUE(ostrel_account::clear_slot(app, ostrel_account::kUserSlot)); }

  // The Instagram folder's venv is the shared stand-in one.
  const StandInVenv& install() {
    const auto& venv = StandInVenv::shared();
    std::filesystem::create_directories(base());
    std::filesystem::create_directory_symlink(venv.folder, base() / "venv");
    return venv;
  }

  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    auto done = boost::asio::co_spawn(core->runtime.executor(), std::move(task), boost::asio::use_future);
    if (done.wait_for(120s) != std::future_status::ready) {
      ADD_FAILURE() << "the task did not finish";
      std::abort();
    }
    return done.get();
  }
};

// The stand-in Instagram account and the session line that signs it in.
inline constexpr char kStandInSession[] = R"({"authorization_data":{"ds_user_id":"42","sessionid":"s"}})";
inline json::Json stand_in_account() {
  return json::Json{{"pk", "42"}, {"username", "owner.one"}, {"full_name", "Owner One"}};
}

// A signed-in owner whose Instagram is set up with the stand-in client and
// connected: the session is stored for the owner's account folder.
struct ConnectedInstagram : ::testing::Test {
  InstagramApp t;
  const StandInVenv* venv = nullptr;
  std::filesystem::path root;

  void SetUp() override {
    t.sign_in();
    venv = &t.install();
    root = account_root(t.app, kOwner).value();
    ASSERT_TRUE(session_store(t.app)->save(kOwner, root, crypto::as_bytes(kStandInSession)));
  }
};

// Sets an environment variable for one scope and puts back what was there.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The failure text of a result, empty when it succeeded.
template <typename T>
std::string error_of(const std::expected<T, std::string>& result) {
  return result ? std::string() : result.error();
}

inline void write_file(const std::filesystem::path& path, const std::string& text, mode_t mode = 0600) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ::chmod(path.c_str(), mode);
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

}  // namespace ostrel::instagram::testing
