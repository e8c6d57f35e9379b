// The start of every generated chat.db of the benchmarks: one statement at
// a time, ending the benchmark on a failure, and the one-to-one iMessage
// chats the messages are spread over.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "testing/messages_fixtures.h"

namespace ostrel::bench {

inline void exec_or_exit(testing::MessagesFixture& f, const std::string& sql) {
  if (auto r = f.db().exec(sql); !r) {
    std::fprintf(stderr, "generating failed: %s\n", r.error().message.c_str());
    std::exit(1);
  }
}

// Chats and handles 1…count, each chat with its own "+1555" number, joined;
// with `account` the chats belong to that Messages account.
inline void add_direct_chats(testing::MessagesFixture& f, int count, const std::optional<std::string>& account) {
  const std::string chats = std::to_string(count);
  exec_or_exit(f, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + chats +
                      ") INSERT INTO handle (ROWID, id, service, country) SELECT i, '+1555' || printf('%07d', i), "
                      "'iMessage', 'us' FROM n");
  const std::string account_column = account ? ", account_id" : "";
  const std::string account_value = account ? ", '" + *account + "'" : "";
  exec_or_exit(f, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + chats +
                      ") INSERT INTO chat (ROWID, guid, style, service_name" + account_column +
                      ") SELECT i, 'iMessage;-;+1555' || printf('%07d', i), 45, 'iMessage'" + account_value +
                      " FROM n");
  exec_or_exit(f, "INSERT INTO chat_handle_join (chat_id, handle_id) SELECT ROWID, ROWID FROM chat");
}

}  // namespace ostrel::bench
