// What the window tests that send an iMessage share: the guid of a fixture
// chat, and the Messages automation as a recording stand-in that answers as
// Messages does when it sent and notes each run's chat and text.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "testing/messages_fixtures.h"
#include "testing/scripted_apple_events.h"

namespace ostrel::gtk_shell {

// The guid of `chat` in the fixture's chat.db; empty when it has none.
inline std::string chat_guid(testing::MessagesFixture& chats, std::int64_t chat) {
  auto read = chats.db().prepare("SELECT guid FROM chat WHERE ROWID=?1");
  if (!read || !read->bind(1, chat)) return {};
  auto row = read->step();
  return row && *row == sqlite::Step::Row ? read->column_text(0) : std::string();
}

// What the stand-in was asked to send, run by run.
class RecordedSends {
 public:
  // A stand-in that sends (adding the text to the fixture's chat.db) and notes it here.
  std::shared_ptr<testing::ScriptedAppleEvents> stand_in(testing::MessagesFixture& chats) {
    auto events = std::make_shared<testing::ScriptedAppleEvents>(testing::ScriptedAppleEvents::Mode::Sent, chats.database());
    events->on_run = [this](const std::string& chat, const std::string& text) {
      std::lock_guard guard(lock_);
      runs_.emplace_back(chat, text);
    };
    return events;
  }
  // Each run's chat guid and text.
  std::vector<std::pair<std::string, std::string>> runs() {
    std::lock_guard guard(lock_);
    return runs_;
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<std::string, std::string>> runs_;
};

}  // namespace ostrel::gtk_shell
