#include "desktop/sources/messages/whatsapp_store.h"

#include <cmath>
#include <limits>

#include "desktop/sources/messages/data_url.h"
#include "desktop/sources/messages/row_values.h"
#include "desktop/sources/messages/unicode_text.h"

namespace ostrel::whatsapp_view {

namespace {

using namespace local_messages;

constexpr OpenTexts kOpenTexts{kDataUnavailableText, kCannotOpenText, kBusyText, kReadOnlyUnavailableText};
constexpr std::size_t kLookupChunk = 200;
constexpr std::size_t kMaxDigits = 24;
constexpr std::size_t kDisplayChars = 40;
constexpr std::size_t kImageReadLimit = kMaxPhotoBytes + 1;
constexpr std::int64_t kAppleEpoch = 978307200;

struct KindRow {
  std::int64_t type;
  const char* kind;
  const char* label;
};
constexpr KindRow kKinds[] = {
    {0, "text", "Message"},        {1, "image", "Photo"},     {2, "video", "Video"},
    {3, "audio", "Voice message"}, {4, "contact", "Contact card"}, {5, "location", "Location"},
    {7, "link", "Link"},           {8, "document", "Document"},    {11, "gif", "GIF"},
    {15, "sticker", "Sticker"},
};

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

bool clean_identifier(std::string_view s) {
  return !s.empty() && s.size() <= kMaxJidBytes && valid_utf8(s) && !has_control(s);
}

std::string placeholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

}  // namespace

std::expected<Store, std::string> Store::local(const std::optional<fs::path>& home) {
  if (!home || home->empty()) return std::unexpected(std::string(kHomeUnavailableText));
  return at(*home / kContainerFolder);
}

Store Store::at(const fs::path& root) { return Store{root / "ChatStorage.sqlite", root / "ContactsV2.sqlite", root}; }

std::expected<sqlite::Database, std::string> open(const fs::path& database) {
  return open_source(database, kOpenTexts);
}

ColumnList columns(sqlite::Database& db, std::string_view table) { return columns_or_empty(db, table); }

std::expected<SessionColumns, std::string> session_columns(sqlite::Database& db) {
  SessionColumns out{columns(db, "ZWACHATSESSION"), columns(db, "ZWAMESSAGE")};
  for (auto name : {"Z_PK", "ZCONTACTJID", "ZSESSIONTYPE"}) {
    if (!has_column(out.session, name)) return std::unexpected(std::string(kUnsupportedText));
  }
  for (auto name : {"Z_PK", "ZCHATSESSION", "ZISFROMME", "ZMESSAGEDATE", "ZMESSAGETYPE", "ZTEXT"}) {
    if (!has_column(out.message, name)) return std::unexpected(std::string(kUnsupportedText));
  }
  return out;
}

std::string identifier(const ColumnList& session) {
  return has_column(session, "ZCONTACTIDENTIFIER") ? "COALESCE(NULLIF(c.ZCONTACTIDENTIFIER,''),c.ZCONTACTJID)"
                                                    : "c.ZCONTACTJID";
}

std::string visibility_filter(const ColumnList& session) {
  std::string out;
  if (has_column(session, "ZREMOVED")) out += " AND COALESCE(c.ZREMOVED,0)=0";
  if (has_column(session, "ZHIDDEN")) out += " AND COALESCE(c.ZHIDDEN,0)=0";
  return out;
}

bool direct_jid(std::string_view jid) {
  return clean_identifier(jid) && !ends_with(jid, kGroupSuffix) && jid.find("broadcast") == std::string_view::npos &&
         !jid.starts_with("status@");
}

std::string display_number(std::string_view jid) {
  std::string_view head = jid.substr(0, jid.find('@'));
  bool digits = !head.empty();
  for (char c : head) digits = digits && c >= '0' && c <= '9';
  if (ends_with(jid, kPhoneSuffix) && digits) return "+" + std::string(head);
  auto chars = decode_utf8(head);
  if (!chars) return std::string(head);
  return encode_utf8(std::u32string_view(*chars).substr(0, kDisplayChars));
}

std::optional<std::string> phone_digits(std::string_view jid) {
  auto at = jid.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view head = jid.substr(0, at);
  if (head.empty() || head.size() > kMaxDigits) return std::nullopt;
  for (char c : head) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::string(head);
}

std::expected<Session, std::string> resolve(sqlite::Database& db, const ColumnList& session, std::string_view peer) {
  if (!clean_identifier(peer)) return std::unexpected(std::string(kChooseConversationText));
  std::string match = has_column(session, "ZCONTACTIDENTIFIER") ? "(c.ZCONTACTJID=?1 OR c.ZCONTACTIDENTIFIER=?1)"
                                                                 : "c.ZCONTACTJID=?1";
  std::string name = has_column(session, "ZPARTNERNAME") ? "c.ZPARTNERNAME" : "NULL";
  auto stmt = db.prepare("SELECT c.Z_PK,c.ZCONTACTJID," + identifier(session) + "," + name +
                         " FROM ZWACHATSESSION c WHERE c.ZSESSIONTYPE=0" + visibility_filter(session) + " AND " +
                         match + " LIMIT 2");
  if (!stmt) return std::unexpected(std::string(kUnsupportedText));
  if (!stmt->bind(1, peer)) return std::unexpected(std::string(kConversationUnavailableText));
  std::vector<Session> found;
  std::vector<bool> usable;
  for (;;) {
    auto step = stmt->step();
    if (!step) return std::unexpected(std::string(kConversationUnavailableText));
    if (*step == sqlite::Step::Done) break;
    auto pk = int_at(*stmt, 0);
    auto jid = opt_text_at(*stmt, 1);
    auto ident = opt_text_at(*stmt, 2);
    auto partner = opt_text_at(*stmt, 3);
    if (!pk || !jid || !ident || !partner) return std::unexpected(std::string(kConversationUnavailableText));
    Session s;
    s.pk = *pk;
    usable.push_back(jid->has_value() && direct_jid(**jid));
    s.jid = jid->value_or("");
    s.peer = ident->has_value() ? **ident : s.jid;
    if (*partner) s.name = one_line(**partner, kNameChars);
    found.push_back(std::move(s));
  }
  if (found.size() != 1 || !usable[0]) return std::unexpected(std::string(kNoDirectChatText));
  return std::move(found[0]);
}

std::map<std::string, std::string> lookup(sqlite::Database& db, std::string_view table, std::string_view key_column,
                                          std::string_view value_column, const std::vector<std::string>& keys) {
  std::map<std::string, std::string> out;
  ColumnList cols = columns(db, table);
  if (!has_column(cols, key_column) || !has_column(cols, value_column) || keys.empty()) return out;
  for (std::size_t start = 0; start < keys.size(); start += kLookupChunk) {
    std::size_t n = std::min(kLookupChunk, keys.size() - start);
    auto stmt = db.prepare("SELECT " + std::string(key_column) + "," + std::string(value_column) + " FROM " +
                           std::string(table) + " WHERE " + std::string(key_column) + " IN (" + placeholders(n) +
                           ") AND " + std::string(value_column) + " IS NOT NULL");
    if (!stmt || stmt->parameter_count() != static_cast<int>(n)) return out;
    for (std::size_t i = 0; i < n; ++i) {
      if (!stmt->bind(static_cast<int>(i + 1), std::string_view(keys[start + i]))) return out;
    }
    for (;;) {
      auto step = stmt->step();
      if (!step || *step == sqlite::Step::Done) break;
      auto key = text_at(*stmt, 0);
      auto value = text_at(*stmt, 1);
      if (key && value) out[std::move(*key)] = std::move(*value);
    }
  }
  return out;
}

std::optional<std::string> clean(std::string_view text, std::size_t max) {
  return cleaned_text(text, max, ReplacementCharacter::Keep);
}

std::optional<std::string> one_line(std::string_view text, std::size_t max) {
  return cleaned_line(text, max, ReplacementCharacter::Keep);
}

std::optional<std::string> relative(std::string_view path) {
  std::string trimmed = trim(path);
  if (trimmed.empty() || trimmed.front() == '/' || trimmed.find("..") != std::string::npos || !valid_utf8(trimmed) ||
      has_control(trimmed)) {
    return std::nullopt;
  }
  return trimmed;
}

std::optional<std::string> sniff(ByteView b) {
  if (b.size() < 3) return std::nullopt;
  if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "image/jpeg";
  static constexpr std::uint8_t kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() >= 8 && std::equal(kPng, kPng + 8, b.begin())) return "image/png";
  if (b.size() >= 12 && std::string_view(reinterpret_cast<const char*>(b.data()), 4) == "RIFF" &&
      std::string_view(reinterpret_cast<const char*>(b.data() + 8), 4) == "WEBP") {
    return "image/webp";
  }
  return std::nullopt;
}

std::optional<std::string> image_data_url(const FileHandle& file) {
  auto bytes = read_prefix(file, kImageReadLimit);
  if (!bytes || bytes->size() < 3 || bytes->size() > kMaxPhotoBytes) return std::nullopt;
  auto type = sniff(*bytes);
  if (!type) return std::nullopt;
  return data_url(*type, *bytes);
}

std::optional<std::string> image_data_url(const fs::path& path) {
  auto file = open_checked(path, 0, std::numeric_limits<std::uint64_t>::max());
  if (!file) return std::nullopt;
  return image_data_url(file->file);
}

std::optional<std::string> kind_of(std::int64_t type) {
  for (const auto& k : kKinds) {
    if (k.type == type) return std::string(k.kind);
  }
  return std::nullopt;
}

std::string kind_label(std::string_view kind) {
  for (const auto& k : kKinds) {
    if (kind == k.kind) return k.label;
  }
  return "Message";
}

std::string quoted_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

bool marker_column(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (auto word : {"EPHEMERAL", "VIEWONCE", "VIEW_ONCE", "DISAPPEAR"}) {
    if (upper.find(word) != std::string::npos) return true;
  }
  return false;
}

ColumnList marker_columns(const ColumnList& columns) {
  ColumnList out;
  for (const auto& c : columns) {
    if (marker_column(c)) out.push_back(c);
  }
  return out;
}

std::int64_t unix_time(double apple_seconds) {
  double value = apple_seconds + static_cast<double>(kAppleEpoch);
  if (std::isnan(value)) return 0;
  // 2^63 as a double; anything at or beyond it saturates.
  constexpr double kLimit = 9223372036854775808.0;
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (value <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(value));
}

}  // namespace ostrel::whatsapp_view

namespace ostrel::message_archive_read {

std::string marked(std::string_view alias, const local_messages::ColumnList& columns) {
  std::string out;
  for (const auto& column : columns) {
    std::string c = std::string(alias) + "." + whatsapp_view::quoted_name(column);
    if (!out.empty()) out += " OR ";
    out += "(" + c + " IS NOT NULL AND " + c + " NOT IN (0,'0',''))";
  }
  return out;
}

}  // namespace ostrel::message_archive_read
