// An application with a signed-in owner and the worker among its resources
// (the real one or the scripted fake), for driving the artifact commands
// through the command table and the artifact tools as the data bridge
// calls them.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "desktop/account/tests/account_fixture.h"
#include "desktop/app/command_table.h"
#include "desktop/assistant/artifacts/artifact_commands.h"
#include "desktop/local_store/tests/store_fixture.h"
#include "testing/command_answer.h"

namespace ostrel::chat_artifacts::testing {

using json::Json;

inline constexpr char kOwner[] = "owner-1";

inline void sign_in(ostrel_account::testing::AccountApp& t, const std::string& owner = kOwner) {
  t.store("ostrel-user", ostrel_account::testing::session_for(owner, "https://id.example/api/v1", {}, 1));
}

using Answer = ostrel::testing::CommandAnswer;

inline Answer invoke(ostrel_account::testing::AccountApp& t, const char* command, const Json& args) {
  app::CommandTable table;
  register_commands(table);
  return ostrel::testing::invoke_command(table, t.app, command, args, [&t](auto task) { return t.run(std::move(task)); });
}

// Files one block as an artifact version through the worker, as a finished
// turn would; the filed version's summary.
inline Json save_block(local_store::testing::RealWorkerApp& real, const std::string& run, int index,
                       const std::string& kind, const std::string& source) {
  Json action = {{"command", "artifacts"},
                 {"operation", "save_block"},
                 {"args", {{"run", run}, {"index", index}, {"kind", kind}, {"source", source}}},
                 {"now", 1'800'000'000'000}};
  auto filed = real.request(kOwner, action);
  EXPECT_TRUE(filed) << filed.error();
  return filed ? *filed : Json();
}

}  // namespace ostrel::chat_artifacts::testing
