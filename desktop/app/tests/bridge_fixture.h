// An application with the in-memory shell and a command table whose bodies
// the test chooses, for calling commands the way a page does.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "desktop/app/command_entry.h"
#include "testing/program_states.h"
#include "desktop/app/router.h"
#include "desktop/shell/shared_web_guard.h"
#include "testing/fake_shell.h"

namespace ostrel::app::testing {

inline std::string builtin_page() { return std::string(kAssetOrigin) + "/index.html"; }

struct Bridge {
  ostrel::testing::FakeShell shell;
  std::shared_ptr<AppCore> core = std::make_shared<AppCore>(shell, AppOptions{});
  AppHandle app{core};
  CommandTable table;
  Router router{table, app};
  CommandEntry entry{shared_web::guard, router};

  Bridge() { ostrel::testing::register_program_states(core->states); }
  // No task may outlive the application it holds.
  ~Bridge() { core->shut_down(); }

  // Delivers a call on this thread, as the shell does, and waits for its reply.
  CommandReply call(std::string command, Json args, std::string label = "main",
                    std::optional<std::string> url = builtin_page()) {
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto answer = promise->get_future();
    entry.invoke(Call{std::move(command), std::move(args), std::move(label), std::move(url),
                      [promise](CommandReply r) { promise->set_value(std::move(r)); }});
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "no reply";
      return std::unexpected(std::string("no reply"));
    }
    return answer.get();
  }

  // Error text of a failed call, or "" when it succeeded.
  std::string error_of(std::string command, Json args, std::string label = "main") {
    auto r = call(std::move(command), std::move(args), std::move(label));
    return r ? std::string() : r.error();
  }
};

// Bodies that answer with their extracted arguments.
inline SyncBody echo_sync() {
  return [](const CommandCall&, const Args& a) -> CommandReply { return a.values(); };
}
inline AsyncBody echo_async() {
  return [](const CommandCall&, const Args& a) -> boost::asio::awaitable<CommandReply> { co_return a.values(); };
}

}  // namespace ostrel::app::testing
