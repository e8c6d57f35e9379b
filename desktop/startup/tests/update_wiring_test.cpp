// The program serves the update commands and starts the update task only
// while updating is on.
#include <cstdlib>

#include <gtest/gtest.h>

#include "desktop/startup/area_services.h"
#include "desktop/startup/entry.h"
#include "desktop/updates/app_update.h"
#include "desktop/updates/tests/update_program.h"

namespace ostrel::app_update {
namespace {

using test::Program;

TEST(UpdateCommands, TheProgramServesThemAndStartsTheTaskOnlyWhileUpdatingIsOn) {
  app::CommandTable table;
  app::register_all_commands(table);
  for (const char* name : {"app_update_status", "app_update_install"}) {
    ASSERT_NE(table.find(name), nullptr) << name;
    EXPECT_TRUE(table.find(name)->served()) << name;
  }
  Program p;
  auto services = app::default_services();
  EXPECT_TRUE(services.app_update_enabled_for(p.app));
  ::setenv(kDisableVariable, "1", 1);
  EXPECT_FALSE(services.app_update_enabled_for(p.app));
  ::unsetenv(kDisableVariable);
}

}  // namespace
}  // namespace ostrel::app_update
