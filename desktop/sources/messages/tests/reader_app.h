// An application with the local message commands registered over scripted
// reader services, a fixture home folder, and calls made as a page makes them.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "desktop/app/tests/bridge_fixture.h"
#include "desktop/sources/messages/message_commands.h"
#include "desktop/sources/messages/tests/scripted_services.h"
#include "testing/messages_fixtures.h"

namespace ostrel::local_messages::testing {

using json::Json;

struct ReaderApp {
  std::shared_ptr<ScriptedAccess> access = std::make_shared<ScriptedAccess>();
  ostrel::testing::TempHome home;
  app::testing::Bridge bridge;

  ReaderApp() {
    bridge.core->options.home = home.path();
    register_commands(bridge.table, access->services());
  }

  Json ok(const std::string& command, Json args) {
    if (!args.contains("expectedOwner")) args["expectedOwner"] = "owner-1";
    auto reply = bridge.call(command, std::move(args));
    if (!reply) {
      ADD_FAILURE() << command << " failed: " << reply.error();
      return Json();
    }
    return std::get<Json>(*reply);
  }

  std::string error(const std::string& command, Json args) {
    if (!args.contains("expectedOwner")) args["expectedOwner"] = "owner-1";
    auto reply = bridge.call(command, std::move(args));
    if (reply) {
      ADD_FAILURE() << command << " answered " << json::dump(std::get<Json>(*reply));
      return "";
    }
    return reply.error();
  }
};

}  // namespace ostrel::local_messages::testing
