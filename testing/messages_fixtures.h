// Fixture stores in the Messages and WhatsApp applications' own schemas,
// built by tests under a home folder of their own: `chat.db` with its
// attachment folder, and WhatsApp's `ChatStorage.sqlite` and
// `ContactsV2.sqlite` in its group container. The databases are in WAL mode
// and the fixture keeps its writing connection open, so a test can write
// while a reader reads, as the applications themselves do.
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

// A fresh folder under /tmp, removed with the object.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, ByteView bytes);
void write_file(const fs::path& path, std::string_view text);

// An archived rich text as Messages stores it in `attributedBody`, holding `text`.
Bytes attributed_body(std::string_view text);

// Small real pictures.
Bytes tiny_jpeg(int width = 4, int height = 3);
Bytes tiny_png(int width = 4, int height = 3);
// A valid PNG of exactly `size` bytes (padded with an ancillary chunk).
Bytes png_of_size(std::size_t size);
Bytes tiny_gif(int width = 8, int height = 8);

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

class WhatsAppFixture {
 public:
  enum class Markers { Present, None };

  explicit WhatsAppFixture(const fs::path& home, Markers markers = Markers::Present, bool media_table = true);

  sqlite::Database& chat_db() { return chats_; }
  sqlite::Database& contacts_db() { return contacts_; }
  fs::path root() const;

  struct Chat {
    std::string jid;
    std::optional<std::string> identifier;
    std::optional<std::string> partner;
    std::int64_t session_type = 0;
    std::optional<double> last_date;
    std::optional<std::int64_t> unread = 0;
    std::int64_t archived = 0;
    std::int64_t removed = 0;
    std::int64_t hidden = 0;
    std::int64_t ephemeral = 0;  // the chat's disappearing setting
  };
  std::int64_t chat(const Chat& c);

  struct Message {
    std::optional<std::string> text;
    std::optional<std::int64_t> from_me = 0;
    std::optional<double> date = 700'000'000.0;
    std::optional<std::int64_t> type = 0;
    std::optional<std::string> stanza;  // generated when absent
    std::int64_t ephemeral = 0;
  };
  std::int64_t message(std::int64_t chat, const Message& m);

  struct Media {
    std::optional<std::string> local_path;
    std::optional<std::string> thumbnail_path;
    std::optional<std::string> title;
    std::int64_t view_once = 0;
  };
  std::int64_t media(std::int64_t message, const Media& m);

  void push_name(const std::string& jid, const std::string& name);
  void picture_item(const std::string& jid, const std::string& path);
  void about(const std::string& whatsapp_id, const std::string& text, const std::optional<std::string>& lid = {});
  fs::path file(const std::string& relative, ByteView bytes);

 private:
  fs::path home_;
  Markers markers_;
  bool media_table_;
  sqlite::Database chats_;
  sqlite::Database contacts_;
  std::int64_t next_stanza_ = 1;
};

}  // namespace ostrel::testing
