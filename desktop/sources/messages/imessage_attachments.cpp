#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "desktop/sources/messages/confined_files.h"
#include "desktop/sources/messages/data_url.h"
#include "desktop/sources/messages/imessage_view.h"
#include "desktop/sources/messages/row_values.h"
#include "desktop/sources/messages/whatsapp_store.h"
#include "native/file_thumbnail.h"

namespace ostrel::imessage_view {

namespace {

using namespace local_messages;

constexpr std::size_t kIdsPerQuery = 200;
constexpr std::size_t kAttachmentsPerMessage = 10;
constexpr std::uint64_t kMaxShowableBytes = 26'214'400;
constexpr std::uint64_t kMaxOwnBytes = 1'048'576;
constexpr std::size_t kMaxThumbnailBytes = 1'048'576;
constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kNameChars = 120;

enum class Picture { Jpeg, Png, Webp, Gif, Heic };

std::optional<Picture> recognise(ByteView b) {
  auto at = [&](std::size_t offset, std::string_view text) {
    return b.size() >= offset + text.size() &&
           std::string_view(reinterpret_cast<const char*>(b.data() + offset), text.size()) == text;
  };
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return Picture::Jpeg;
  if (b.size() >= 8 && at(0, "\x89PNG\r\n\x1a\n")) return Picture::Png;
  if (b.size() >= 12 && at(0, "RIFF") && at(8, "WEBP")) return Picture::Webp;
  if (b.size() >= 6 && at(0, "GIF8") && (at(4, "7a") || at(4, "9a"))) return Picture::Gif;
  if (b.size() >= 12 && at(4, "ftyp")) {
    for (auto brand : {"mif1", "msf1", "heic", "hevc", "heim", "heis", "heix"}) {
      if (at(8, brand)) return Picture::Heic;
    }
  }
  return std::nullopt;
}

std::string mime_expression(const Schema& schema) { return has(schema.attachment, "mime_type") ? "a.mime_type" : "NULL"; }
std::string transfer_expression(const Schema& schema) {
  return has(schema.attachment, "transfer_name") ? "a.transfer_name" : "NULL";
}

std::optional<Attachment> read_attachment(const sqlite::Statement& s, int first) {
  auto rowid = int_at(s, first);
  auto filename = opt_text_at(s, first + 1);
  auto mime = opt_text_at(s, first + 2);
  auto transfer = opt_text_at(s, first + 3);
  if (!rowid || !filename || !mime || !transfer) return std::nullopt;
  return Attachment{*rowid, std::move(*filename), std::move(*mime), std::move(*transfer)};
}

const std::optional<std::string>& name_for_kind(const Attachment& a) {
  return a.filename ? a.filename : a.transfer_name;
}

struct FreeBuffer {
  void operator()(unsigned char* p) const { std::free(p); }
};

std::optional<std::string> native_thumbnail(const FileHandle& file) {
  std::string path = file.proc_path();
  if (path.find('\0') != std::string::npos) return std::nullopt;
  std::size_t length = 0;
  std::unique_ptr<unsigned char, FreeBuffer> buffer(ostrel_file_thumbnail_jpeg(path.c_str(), &length));
  if (!buffer || length == 0 || length > kMaxThumbnailBytes) return std::nullopt;
  Bytes bytes(buffer.get(), buffer.get() + length);
  if (whatsapp_view::sniff(bytes) != std::optional<std::string>("image/jpeg")) return std::nullopt;
  return data_url("image/jpeg", bytes);
}

}  // namespace

std::optional<std::int64_t> parse_id(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  if (i >= text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    if (__builtin_mul_overflow(value, 10, &value)) return std::nullopt;
    if (negative ? __builtin_sub_overflow(value, digit, &value) : __builtin_add_overflow(value, digit, &value)) {
      return std::nullopt;
    }
  }
  return value;
}

AttachmentMap attachments_for(sqlite::Database& db, const Schema& schema, const std::vector<std::int64_t>& messages) {
  AttachmentMap out;
  if (messages.empty() || !schema.attachments_usable) return out;
  for (std::size_t start = 0; start < messages.size(); start += kIdsPerQuery) {
    std::size_t n = std::min(kIdsPerQuery, messages.size() - start);
    std::string marks;
    for (std::size_t i = 0; i < n; ++i) marks += i == 0 ? "?" : ",?";
    auto stmt = db.prepare("SELECT j.message_id,a.ROWID,a.filename," + mime_expression(schema) + "," +
                           transfer_expression(schema) +
                           " FROM message_attachment_join j JOIN attachment a ON a.ROWID=j.attachment_id WHERE "
                           "j.message_id IN (" +
                           marks + ")" + Schema::attachment_filter(schema.attachment) + " ORDER BY a.ROWID");
    if (!stmt) return out;
    for (std::size_t i = 0; i < n; ++i) {
      if (!stmt->bind(static_cast<int>(i + 1), messages[start + i])) return out;
    }
    for (bool first = true;; first = false) {
      auto step = stmt->step();
      if (!step) {
        if (first) return out;
        break;
      }
      if (*step == sqlite::Step::Done) break;
      auto message = int_at(*stmt, 0);
      auto attachment = read_attachment(*stmt, 1);
      if (!message || !attachment) continue;
      auto& list = out[*message];
      if (list.size() < kAttachmentsPerMessage) list.push_back(std::move(*attachment));
    }
  }
  return out;
}

Json attachment_entry(const Attachment& attachment, const Store& store) {
  Json name = nullptr;
  if (attachment.transfer_name) {
    if (auto line = one_line(*attachment.transfer_name, kNameChars)) name = *line;
  }
  std::string kind = attachment_kind(attachment.mime_type, name_for_kind(attachment));
  Json entry{{"id", std::to_string(attachment.rowid)}, {"kind", kind}, {"name", name}, {"thumbnail", false}};
  if (kind != "image") return entry;
  auto picture = showable_picture(store, attachment);
  entry["thumbnail"] = picture.has_value();
  if (!picture) entry["missing"] = std::string(photo_gap_code(picture.error()));
  return entry;
}

std::string_view photo_gap_code(PhotoGap gap) {
  switch (gap) {
    case PhotoGap::FolderNotCopied: return "folder_not_copied";
    case PhotoGap::NoFile: return "no_file";
    case PhotoGap::Absent: return "absent";
    case PhotoGap::TooLarge: return "too_large";
    case PhotoGap::Outside: return "outside";
    case PhotoGap::NotAFile: return "not_file";
    case PhotoGap::NotImage: return "not_image";
    case PhotoGap::Unreadable: return "unreadable";
  }
  return "unreadable";
}

namespace {

// Where the attachment row says its file is, or why it names no usable path.
std::expected<fs::path, PhotoGap> named_path(const Store& store, const Attachment& attachment) {
  if (!attachment.filename) return std::unexpected(PhotoGap::NoFile);
  std::string name = trim(std::string_view(*attachment.filename));
  if (name.empty()) return std::unexpected(PhotoGap::NoFile);
  // A name that climbs out of its folder, or carries control characters, is never opened.
  if (name.find("..") != std::string::npos || has_control(name)) return std::unexpected(PhotoGap::Outside);
  if (name.size() > 1 && name.starts_with("~/")) {
    if (!store.home) return std::unexpected(PhotoGap::Outside);
    return *store.home / name.substr(2);
  }
  if (name.front() == '/') return fs::path(name);
  return store.attachments / name;
}

}  // namespace

std::expected<fs::path, PhotoGap> picture_file(const Store& store, const Attachment& attachment) {
  if (attachment_kind(attachment.mime_type, name_for_kind(attachment)) != "image") {
    return std::unexpected(PhotoGap::NotImage);
  }
  std::error_code error;
  if (!fs::is_directory(store.attachments, error)) return std::unexpected(PhotoGap::FolderNotCopied);
  auto path = named_path(store, attachment);
  if (!path) return std::unexpected(path.error());
  auto status = fs::symlink_status(*path, error);
  if (error || !fs::exists(status)) return std::unexpected(PhotoGap::Absent);
  // A link, even one that points into the folder, is not followed.
  if (fs::is_symlink(status)) return std::unexpected(PhotoGap::Outside);
  auto file = canonical_path(*path);
  auto root = canonical_path(store.attachments);
  if (!file || !root || !local_messages::inside(*root, *file)) return std::unexpected(PhotoGap::Outside);
  if (!fs::is_regular_file(status)) return std::unexpected(PhotoGap::NotAFile);
  auto size = regular_size(*path, 0, std::numeric_limits<std::uint64_t>::max());
  if (!size) return std::unexpected(PhotoGap::Unreadable);
  if (*size == 0) return std::unexpected(PhotoGap::NotImage);
  if (*size > kMaxShowableBytes) return std::unexpected(PhotoGap::TooLarge);
  return *file;
}

std::optional<fs::path> thumbnail_file(const Store& store, const Attachment& attachment) {
  auto file = picture_file(store, attachment);
  if (!file) return std::nullopt;
  return *file;
}

std::expected<fs::path, PhotoGap> showable_picture(const Store& store, const Attachment& attachment) {
  auto path = picture_file(store, attachment);
  if (!path) return path;
  auto file = open_checked(*path, 1, kMaxShowableBytes);
  if (!file) return std::unexpected(PhotoGap::Unreadable);
  auto header = read_prefix(file->file, kHeaderBytes);
  if (!header) return std::unexpected(PhotoGap::Unreadable);
  if (!recognise(*header)) return std::unexpected(PhotoGap::NotImage);
  return path;
}

std::optional<std::string> thumbnail_data_url(const fs::path& path) {
  auto file = open_checked(path, 0, std::numeric_limits<std::uint64_t>::max());
  if (!file) return std::nullopt;
  auto header = read_prefix(file->file, kHeaderBytes);
  if (!header) return std::nullopt;
  auto picture = recognise(*header);
  if (!picture) return std::nullopt;
  bool own = (*picture == Picture::Jpeg || *picture == Picture::Png || *picture == Picture::Webp) &&
             file->size <= kMaxOwnBytes;
  if (own) return whatsapp_view::image_data_url(file->file);
  return native_thumbnail(file->file);
}

ReadResult<std::optional<std::string>> attachment_thumbnail(const Store& store, std::string_view peer,
                                                            std::string_view id) {
  auto rowid = parse_id(id);
  if (!rowid) return std::unexpected(std::string(kChooseAttachmentText));
  auto db = open(store.database);
  if (!db) return std::unexpected(db.error());
  auto schema = imessage_view::schema(*db);
  if (!schema) return std::unexpected(schema.error());
  if (!schema->attachments_usable) return std::optional<std::string>();
  auto chats = direct_chats(*db, peer);
  if (!chats) return std::unexpected(chats.error());

  std::string marks;
  for (std::size_t i = 0; i < chats->size(); ++i) marks += (i == 0 ? "?" : ",?") + std::to_string(i + 2);
  auto stmt = db->prepare("SELECT a.ROWID,a.filename," + mime_expression(*schema) + "," +
                          transfer_expression(*schema) +
                          " FROM attachment a JOIN message_attachment_join j ON j.attachment_id=a.ROWID JOIN message "
                          "m ON m.ROWID=j.message_id JOIN chat_message_join cm ON cm.message_id=m.ROWID WHERE "
                          "a.ROWID=?1 AND cm.chat_id IN (" +
                          marks + ")" + Schema::attachment_filter(schema->attachment) +
                          Schema::visible(schema->message) + " LIMIT 1");
  if (!stmt) return std::unexpected(std::string(kUnsupportedText));
  if (!stmt->bind(1, *rowid)) return std::optional<std::string>();
  for (std::size_t i = 0; i < chats->size(); ++i) {
    if (!stmt->bind(static_cast<int>(i + 2), (*chats)[i])) return std::optional<std::string>();
  }
  auto step = stmt->step();
  if (!step || *step != sqlite::Step::Row) return std::optional<std::string>();
  auto attachment = read_attachment(*stmt, 0);
  if (!attachment) return std::optional<std::string>();
  auto path = thumbnail_file(store, *attachment);
  if (!path) return std::optional<std::string>();
  return thumbnail_data_url(*path);
}

}  // namespace ostrel::imessage_view
