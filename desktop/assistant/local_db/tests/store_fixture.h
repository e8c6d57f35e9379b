// A fresh `ostrel.db` in a private folder of the test's own, prepared by the
// five start-up steps, with direct SQL for rows that other programs (or the
// passing of time) would have left.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/sqlite.h"
#include "desktop/assistant/local_db/agent_db.h"
#include "desktop/assistant/local_db/analytics_db.h"
#include "desktop/assistant/local_db/calendar_entries.h"
#include "desktop/assistant/local_db/chat_db.h"
#include "desktop/assistant/local_db/governance_db.h"
#include "testing/temp_folder.h"

namespace ostrel::local_db::testing {

struct StoreFolder {
  ostrel::testing::TempFolder folder{"local-db"};
  std::filesystem::path data = folder.path() / "data";
  std::filesystem::path db = data / "ostrel.db";

  // Runs the five start-up steps against this folder.
  void start() {
    for (auto init : {init_analytics_db, init_chat_db, init_calendar_db, init_agent_db, init_governance_db}) {
      auto done = init(db);
      ASSERT_TRUE(done) << done.error();
    }
  }

  // Runs SQL on the file directly, as another program would.
  void sql(const std::string& text) {
    auto connection = sqlite::Database::open(db.string(), sqlite::OpenMode::ReadWriteCreate);
    ASSERT_TRUE(connection) << connection.error().message;
    auto done = connection->exec(text);
    ASSERT_TRUE(done) << text << ": " << done.error().message;
  }

  std::int64_t count(const std::string& query) {
    auto connection = sqlite::Database::open(db.string(), sqlite::OpenMode::ReadOnly);
    EXPECT_TRUE(connection);
    auto value = sqlite::query_int64(*connection, query);
    EXPECT_TRUE(value) << query;
    return value && *value ? **value : -1;
  }
};

}  // namespace ostrel::local_db::testing
