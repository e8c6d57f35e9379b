#include "testing/scripted_apple_events.h"

#include <chrono>

#include "core/sqlite.h"
#include "testing/fixture_database.h"

namespace ostrel::testing {

namespace {

constexpr std::chrono::minutes kLongestHang{5};
constexpr std::int64_t kAppleEpoch = 978'307'200;

}  // namespace

std::optional<ScriptedAppleEvents::Mode> ScriptedAppleEvents::mode_named(std::string_view name) {
  if (name == "sent") return Mode::Sent;
  if (name == "refused") return Mode::Refused;
  if (name == "garbage") return Mode::Garbage;
  if (name == "hang") return Mode::Hang;
  return std::nullopt;
}

ScriptedAppleEvents::ScriptedAppleEvents(Mode mode, std::optional<std::filesystem::path> chat_db)
    : mode_(mode), chat_db_(std::move(chat_db)) {}

ScriptedAppleEvents::~ScriptedAppleEvents() { release(); }

void ScriptedAppleEvents::set_mode(Mode mode) {
  std::lock_guard guard(lock_);
  mode_ = mode;
}

int ScriptedAppleEvents::runs() const {
  std::lock_guard guard(lock_);
  return runs_;
}

void ScriptedAppleEvents::release() {
  std::lock_guard guard(lock_);
  release_ = true;
  released_.notify_all();
}

imessage_send::ScriptResult ScriptedAppleEvents::run(const imessage_send::HandlerCall& call) {
  Mode mode;
  {
    std::lock_guard guard(lock_);
    ++runs_;
    mode = mode_;
  }
  if (on_run) on_run(call.chat_guid, call.text);
  switch (mode) {
    case Mode::Sent:
      append_sent(call.chat_guid, call.text);
      return imessage_send::ScriptResult::returned("sent");
    case Mode::Refused: return imessage_send::ScriptResult::returned("refused:-1728");
    case Mode::Garbage: return imessage_send::ScriptResult::returned("\x01?");
    case Mode::Hang: break;
  }
  std::unique_lock guard(lock_);
  released_.wait_for(guard, kLongestHang, [this] { return release_; });
  return imessage_send::ScriptResult::failed();
}

void ScriptedAppleEvents::append_sent(const std::string& chat_guid, const std::string& text) {
  if (!chat_db_) return;
  auto db = sqlite::Database::open(chat_db_->string(), sqlite::OpenMode::ReadWrite);
  if (!db) return;
  (void)db->exec("PRAGMA busy_timeout=2000");
  const std::int64_t date =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() -
      kAppleEpoch;
  try {
    std::int64_t message = insert(*db,
                                  "INSERT INTO message (guid, text, is_from_me, date, service) VALUES "
                                  "('sent-' || lower(hex(randomblob(8))), ?1, 1, ?2, 'iMessage')",
                                  text, date);
    run_statement(*db,
                  "INSERT INTO chat_message_join (chat_id, message_id, message_date) SELECT ROWID, ?1, ?2 FROM chat "
                  "WHERE guid=?3",
                  message, date, chat_guid);
  } catch (const std::exception&) {
  }
}

}  // namespace ostrel::testing
