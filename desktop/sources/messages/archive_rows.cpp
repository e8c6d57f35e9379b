#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <openssl/evp.h>

#include "desktop/sources/messages/confined_files.h"
#include "desktop/sources/messages/message_archive_read.h"
#include "desktop/sources/messages/unicode_text.h"

namespace ostrel::message_archive_read {

namespace {

using namespace local_messages;

constexpr std::size_t kMaxMediaPerRow = 10;
constexpr std::int64_t kMaxAvBytes = 26'214'400;
constexpr std::int64_t kMaxOtherBytes = 10'485'760;
constexpr std::int64_t kFutureSlack = 300;
constexpr std::size_t kMaxPeerBytes = 320;
constexpr std::size_t kReadChunk = 65'536;
constexpr std::size_t kLeadingBytes = 16;

struct MimeRow {
  const char* extension;
  const char* mime;
};
constexpr MimeRow kMimes[] = {
    {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"png", "image/png"},        {"gif", "image/gif"},
    {"webp", "image/webp"}, {"heic", "image/heic"}, {"mp4", "video/mp4"},       {"mov", "video/quicktime"},
    {"m4a", "audio/mp4"},  {"pdf", "application/pdf"},
};

bool usable_peer(const std::string& peer) {
  return !peer.empty() && peer.size() <= kMaxPeerBytes && valid_utf8(peer) && !has_control(peer);
}

std::optional<std::int64_t> own_size(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

struct Hashed {
  std::string sha256;
  Bytes leading;
};

// Reads the whole file through the digest; nothing when a read fails or the
// file turns out longer or shorter than its recorded size.
std::optional<Hashed> hash_file(const FileHandle& file, std::int64_t size) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    return std::nullopt;
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> guard(ctx, EVP_MD_CTX_free);
  std::vector<std::uint8_t> chunk(kReadChunk);
  Hashed out;
  std::int64_t total = 0;
  for (;;) {
    auto n = ::read(file.fd(), chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    total += n;
    if (total > size) return std::nullopt;
    for (ssize_t i = 0; i < n && out.leading.size() < kLeadingBytes; ++i) out.leading.push_back(chunk[i]);
    if (EVP_DigestUpdate(ctx, chunk.data(), static_cast<std::size_t>(n)) != 1) return std::nullopt;
  }
  if (total != size) return std::nullopt;
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx, digest.data(), &length) != 1) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < length; ++i) {
    out.sha256.push_back(kHex[digest[i] >> 4]);
    out.sha256.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

std::optional<Json> accept_media(const fs::path& path, const fs::path& root, std::int64_t budget,
                                 std::size_t position) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto canonical = canonical_path(path);
  auto folder = canonical_path(root);
  if (!canonical || !folder || !local_messages::inside(*folder, *canonical)) return std::nullopt;
  auto mime = mime_for(*canonical);
  if (!mime) return std::nullopt;
  const std::int64_t size = st.st_size;
  const std::int64_t limit = mime->starts_with("video/") || mime->starts_with("audio/") ? kMaxAvBytes : kMaxOtherBytes;
  if (size <= 0 || size > limit || size > budget) return std::nullopt;
  auto file = open_checked(*canonical, static_cast<std::uint64_t>(size), static_cast<std::uint64_t>(size));
  if (!file) return std::nullopt;
  auto hashed = hash_file(file->file, size);
  if (!hashed || !magic_ok(*mime, hashed->leading)) return std::nullopt;
  return Json{{"position", position},
              {"mime", *mime},
              {"bytes", size},
              {"sha256", hashed->sha256},
              {"locator", repair_utf8(canonical->native())}};
}

}  // namespace

std::size_t emit(const std::vector<Row>& rows, std::int64_t now, std::int64_t backfill_start, const fs::path& root,
                 std::int64_t& budget, std::vector<Json>& out) {
  std::int64_t latest;
  if (__builtin_add_overflow(now, kFutureSlack, &latest)) latest = std::numeric_limits<std::int64_t>::max();
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const Row& row = rows[index];
    if (!row.native_id || (row.from_me != 0 && row.from_me != 1) || row.sent_at < backfill_start ||
        row.sent_at > latest || !usable_peer(row.peer) || row.event.kind == Event::Kind::Nothing) {
      continue;
    }
    Json record = {{"peer", row.peer},
                   {"nativeId", *row.native_id},
                   {"title", row.title ? Json(*row.title) : Json()},
                   {"direction", row.from_me == 1 ? "out" : "in"},
                   {"sentAt", std::min(row.sent_at, now)},
                   {"provenance", row.live ? "live" : "history"},
                   {"account", "local"},
                   {"media", Json::array()}};
    switch (row.event.kind) {
      case Event::Kind::Retraction:
        record["kind"] = "delete";
        record["revision"] = row.event.time;
        out.push_back(std::move(record));
        continue;
      case Event::Kind::Reaction:
        record["kind"] = "reaction";
        record["revision"] = row.reacted_at;
        record["reaction"] = {{"actor", row.event.actor}, {"emoji", row.emoji ? Json(*row.emoji) : Json()}};
        out.push_back(std::move(record));
        continue;
      default:
        break;
    }
    const std::size_t considered = std::min(row.media.size(), kMaxMediaPerRow);
    std::int64_t wanted = 0;
    for (std::size_t i = 0; i < considered; ++i) {
      if (!mime_for(row.media[i])) continue;
      if (auto size = own_size(row.media[i])) wanted += std::max<std::int64_t>(*size, 0);
    }
    // The first archive row of a read always goes out, so a read always moves.
    if (!out.empty() && wanted > budget) return index;
    Json media = Json::array();
    for (std::size_t i = 0; i < considered; ++i) {
      if (auto entry = accept_media(row.media[i], root, budget, media.size())) {
        budget -= (*entry)["bytes"].get<std::int64_t>();
        media.push_back(std::move(*entry));
      }
    }
    if (!row.text && media.empty()) continue;
    record["kind"] = "upsert";
    record["revision"] = row.event.time;
    record["text"] = row.text ? Json(*row.text) : Json();
    record["media"] = std::move(media);
    out.push_back(std::move(record));
  }
  return rows.size();
}

ReadResult<fs::path> attachment_root(std::string_view source, const std::optional<fs::path>& home) {
  if (!home || home->empty()) return std::unexpected(std::string(kSourceUnavailable));
  if (source == "messages") return *home / "Library/Messages/Attachments";
  if (source == "whatsapp") return *home / "Library/Group Containers/group.net.whatsapp.WhatsApp.shared";
  return std::unexpected(std::string(kSourceUnavailable));
}

std::optional<std::string> mime_for(const fs::path& path) {
  std::string name = path.filename().native();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = name.substr(dot + 1);
  if (!valid_utf8(extension)) return std::nullopt;
  extension = ascii_lower(extension);
  for (const auto& m : kMimes) {
    if (extension == m.extension) return std::string(m.mime);
  }
  return std::nullopt;
}

bool magic_ok(std::string_view mime, ByteView b) {
  const std::size_t n = b.size();
  auto at = [&](std::size_t offset, std::string_view text) {
    return n >= offset + text.size() &&
           std::string_view(reinterpret_cast<const char*>(b.data() + offset), text.size()) == text;
  };
  auto brand_in = [&](std::initializer_list<std::string_view> brands) {
    for (auto brand : brands) {
      if (at(8, brand)) return true;
    }
    return false;
  };
  if (mime == "image/jpeg") return n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
  if (mime == "image/png") return n >= 8 && at(0, "\x89PNG\r\n\x1a\n");
  if (mime == "image/gif") return n >= 6 && (at(0, "GIF87a") || at(0, "GIF89a"));
  if (mime == "image/webp") return n >= 12 && at(0, "RIFF") && at(8, "WEBP");
  if (mime == "image/heic") {
    return n >= 12 && at(4, "ftyp") && brand_in({"mif1", "msf1", "heic", "hevc", "heim", "heis", "heix"});
  }
  if (mime == "video/mp4" || mime == "audio/mp4") return n >= 12 && at(4, "ftyp") && !at(8, "qt  ");
  if (mime == "video/quicktime") {
    return (n >= 12 && at(4, "ftyp") && at(8, "qt  ")) ||
           (n >= 8 && (at(4, "moov") || at(4, "mdat") || at(4, "wide") || at(4, "free")));
  }
  if (mime == "audio/ogg") return n >= 4 && at(0, "OggS");
  if (mime == "application/pdf") return n >= 5 && at(0, "%PDF-");
  return false;
}

}  // namespace ostrel::message_archive_read
