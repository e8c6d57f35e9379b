// An application with the in-memory shell and keyring, a data folder of its
// own and a signed-in owner, for the Instagram bridge's tests.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "desktop/account/slots.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/app/app_handle.h"
#include "desktop/sources/instagram/instagram_state.h"
#include "testing/fake_shell.h"
#include "testing/memory_secrets.h"
#include "testing/program_states.h"
#include "testing/temp_folder.h"

namespace ostrel::instagram::testing {

using namespace std::chrono_literals;

inline constexpr char kOwner[] = "owner-1";
inline constexpr char kSessionService[] = "app.ostrel.test.instagram-session";

struct InstagramApp {
  ostrel::testing::FakeShell shell;
  std::shared_ptr<ostrel::testing::MemorySecrets> secrets = std::make_shared<ostrel::testing::MemorySecrets>();
  ostrel::testing::TempFolder data{"instagram"};
  std::shared_ptr<app::AppCore> core;
  app::AppHandle app;

  InstagramApp() {
    app::AppOptions options;
    options.secrets = secrets;
    options.data_dir = data.path() / "data";
    core = std::make_shared<app::AppCore>(shell, std::move(options));
    core->context.identifier = ostrel_account::testing::kIdentifier;
    ostrel::testing::register_program_states(core->states);
    app = app::AppHandle(core);
  }
  ~InstagramApp() { core->runtime.stop(); }

  InstagramState& state() { return app.state<InstagramState>(); }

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
