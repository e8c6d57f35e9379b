// A fixture store in the Messages application's own schema, built by a test
// under a home folder of its own: `Library/Messages/chat.db` with its
// attachment folder. The database is in WAL mode and the fixture keeps its
// writing connection open, so a test can write while a reader reads, as
// Messages itself does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/sqlite.h"

namespace ostrel::testing {

namespace fs = std::filesystem;

// An archived rich text as Messages stores it in `attributedBody`, holding `text`.
Bytes attributed_body(std::string_view text);

class MessagesFixture {
 public:
  // Which columns `message` and `attachment` carry.
  enum class Layout {
    Current,  // a recent Messages database
    Minimal,  // only what every version has
  };

  explicit MessagesFixture(const fs::path& home, Layout layout = Layout::Current);

  sqlite::Database& db() { return db_; }
  fs::path database() const;
  fs::path attachments() const;

  std::int64_t handle(const std::string& id, const std::string& service = "iMessage");
  // A chat of style 45 with one participant.
  std::int64_t direct_chat(std::int64_t handle, const std::string& service = "iMessage");
  std::int64_t group_chat(const std::vector<std::int64_t>& handles);

  struct Message {
    std::optional<std::string> text;
    std::optional<Bytes> body;
    std::optional<std::int64_t> from_me = 0;
    std::optional<std::int64_t> date = 700'000'000;  // seconds or nanoseconds since 2001
    std::string service = "iMessage";
    std::optional<std::string> guid;                 // generated when absent
    std::int64_t is_read = 1;
    std::int64_t date_read = 0;
    std::int64_t date_delivered = 0;
    std::int64_t date_edited = 0;
    std::int64_t date_retracted = 0;
    std::int64_t associated_type = 0;
    std::optional<std::string> associated_guid;
    std::optional<std::string> associated_emoji;
    std::int64_t item_type = 0;
    std::int64_t is_expirable = 0;
    std::int64_t expire_state = 0;
    std::optional<std::string> balloon;
    std::int64_t cache_has_attachments = 0;
  };
  // Inserts the message and joins it to each chat; returns its ROWID.
  std::int64_t message(const std::vector<std::int64_t>& chats, const Message& m);
  std::int64_t message(std::int64_t chat, const Message& m) { return message(std::vector{chat}, m); }
  std::string guid_of(std::int64_t message);

  struct Attachment {
    std::optional<std::string> filename;
    std::optional<std::string> mime_type;
    std::optional<std::string> transfer_name;
    std::int64_t hide = 0;
    std::int64_t sticker = 0;
  };
  std::int64_t attachment(std::int64_t message, const Attachment& a);
  // Writes a file under the attachment folder and gives its full path.
  fs::path attachment_file(const std::string& relative, ByteView bytes);

 private:
  fs::path home_;
  Layout layout_;
  sqlite::Database db_;
  std::int64_t next_guid_ = 1;
};

}  // namespace ostrel::testing
