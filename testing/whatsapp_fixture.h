// Fixture stores in the WhatsApp application's own schema, built by a test
// under a home folder of its own: `ChatStorage.sqlite` and
// `ContactsV2.sqlite` in its group container. The databases are in WAL mode
// and the fixture keeps its writing connections open, so a test can write
// while a reader reads, as WhatsApp itself does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "core/sqlite.h"

namespace ostrel::testing {

namespace fs = std::filesystem;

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
