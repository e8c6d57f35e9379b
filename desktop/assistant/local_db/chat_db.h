// The chat history of the local assistant: sessions with a title and their
// messages, read back oldest first (messages of one second by id). A message
// needs an existing session; deleting a session deletes its messages.
#pragma once

#include <filesystem>
#include <string>

#include "core/json.h"
#include "desktop/assistant/local_db/plain_db.h"

namespace ostrel::local_db {

Status init_chat_db(const std::filesystem::path& db);
Status create_chat_session(const std::filesystem::path& db, const std::string& id, const std::string& title);
// `ChatSession`s, the most recently written or retitled first.
Result<json::Json> list_chat_sessions(const std::filesystem::path& db);
Status update_chat_title(const std::filesystem::path& db, const std::string& session_id, const std::string& title);
Status delete_chat_session(const std::filesystem::path& db, const std::string& session_id);
// `ChatMessage`s of a session, oldest first.
Result<json::Json> get_chat_messages(const std::filesystem::path& db, const std::string& session_id);
// Stores the message and moves the session's `updated_at`, both or neither.
Status save_chat_message(const std::filesystem::path& db, const std::string& session_id, const std::string& role,
                         const std::string& content);

}  // namespace ostrel::local_db
