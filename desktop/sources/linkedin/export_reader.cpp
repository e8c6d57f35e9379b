#include "desktop/sources/linkedin/export_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <memory>

#include "desktop/shell/linkedin_profile_key.h"
#include "desktop/shell/site_windows.h"
#include "desktop/sources/linkedin/export_dates.h"
#include "desktop/sources/linkedin/export_text.h"

namespace ostrel::linkedin {

namespace {

using Failure = std::unexpected<std::string>;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct ZipArchive {
  zip_t* archive = nullptr;
  ~ZipArchive() {
    if (archive != nullptr) zip_discard(archive);
  }
};

struct ZipEntry {
  zip_file_t* file = nullptr;
  ~ZipEntry() {
    if (file != nullptr) zip_fclose(file);
  }
};

struct Dir {
  DIR* dir = nullptr;
  ~Dir() {
    if (dir != nullptr) ::closedir(dir);
  }
};

std::optional<std::string>& slot(ExportFiles& files, FileKind kind) {
  switch (kind) {
    case FileKind::Connections: return files.connections;
    case FileKind::Messages: return files.messages;
    case FileKind::Profile: break;
  }
  return files.profile;
}

void keep(ExportFiles& files, FileKind kind, std::string text) {
  auto& held = slot(files, kind);
  if (!held) held = std::move(text);
}

// Invalid UTF-8 in a file name becomes U+FFFD, as the name is only matched.
std::string name_text(std::string_view raw) {
  std::string out;
  for (std::size_t at = 0; at < raw.size();) {
    std::size_t length = 1;
    while (length <= 4 && at + length <= raw.size() && !valid_utf8(raw.substr(at, length))) ++length;
    if (length > 4 || at + length > raw.size()) {
      out += "\xEF\xBF\xBD";
      ++at;
    } else {
      out.append(raw.substr(at, length));
      at += length;
    }
  }
  return out;
}

// One known entry's data, read up to one byte past the file limit so that
// the excess shows; `inflated` counts what the whole read has inflated.
std::expected<std::string, std::string> read_entry(zip_t* archive, zip_uint64_t index, zip_file_t* file,
                                                   std::size_t& inflated) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0) return Failure(kZipUnreadableText);
  if ((stat.valid & ZIP_STAT_SIZE) != 0) {
    if (stat.size > kMaxFileBytes) return Failure(kFileTooLargeText);
    if (inflated + stat.size > kMaxInflatedBytes) return Failure(kTooLargeText);
  }
  std::string data;
  data.resize(std::min<std::size_t>((stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size + 1 : 65'536, kMaxFileBytes + 1));
  std::size_t filled = 0;
  while (true) {
    if (filled == data.size()) {
      if (data.size() > kMaxFileBytes) return Failure(kFileTooLargeText);
      data.resize(std::min(data.size() * 2, kMaxFileBytes + 1));
    }
    zip_int64_t got = zip_fread(file, data.data() + filled, data.size() - filled);
    if (got < 0) return Failure(kZipUnreadableText);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
    inflated += static_cast<std::size_t>(got);
    if (filled > kMaxFileBytes) return Failure(kFileTooLargeText);
    if (inflated > kMaxInflatedBytes) return Failure(kTooLargeText);
  }
  data.resize(filled);
  return data;
}

bool link_entry(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

std::expected<ExportFiles, std::string> read_folder(const std::filesystem::path& chosen) {
  ExportFiles files;
  std::vector<std::filesystem::path> level{chosen};
  for (int depth = 0; depth < 2 && !level.empty(); ++depth) {
    std::vector<std::filesystem::path> next;
    for (const auto& folder : level) {
      Dir dir{::opendir(folder.c_str())};
      if (dir.dir == nullptr) continue;
      std::size_t seen = 0;
      while (seen < kMaxFolderEntries) {
        errno = 0;
        dirent* entry = ::readdir(dir.dir);
        if (entry == nullptr) break;
        std::string_view raw = entry->d_name;
        if (raw == "." || raw == "..") continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir.dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        ++seen;
        const std::string name = name_text(raw);
        const std::filesystem::path path = folder / std::string(raw);
        if (S_ISDIR(info.st_mode)) {
          if (depth == 0 && name != "__MACOSX") next.push_back(path);
          continue;
        }
        if (!S_ISREG(info.st_mode)) continue;
        auto kind = file_kind(name);
        if (!kind) continue;
        auto bytes = read_bounded(path, kMaxFileBytes);
        if (!bytes) return Failure(bytes.error());
        auto text = decode_text(std::move(*bytes));
        if (!text) return Failure(text.error());
        keep(files, *kind, std::move(*text));
      }
    }
    level = std::move(next);
  }
  return files;
}

}  // namespace

std::expected<ExportFiles, std::string> read_export(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return Failure(kUnavailableText);
  if (S_ISREG(info.st_mode)) {
    auto bytes = read_bounded(path, kMaxZipBytes);
    if (!bytes) return Failure(bytes.error());
    return read_zip(*bytes);
  }
  if (S_ISDIR(info.st_mode)) return read_folder(path);
  return Failure(kNotExportText);
}

std::expected<ExportFiles, std::string> read_zip(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_error_fini(&error);
  if (source == nullptr) return Failure(kNotZipText);
  zip_error_init(&error);
  ZipArchive archive{zip_open_from_source(source, ZIP_RDONLY, &error)};
  zip_error_fini(&error);
  if (archive.archive == nullptr) {
    zip_source_free(source);
    return Failure(kNotZipText);
  }
  ExportFiles files;
  std::size_t inflated = 0;
  const zip_int64_t count = zip_get_num_entries(archive.archive, 0);
  const zip_uint64_t visit = std::min<zip_uint64_t>(count < 0 ? 0 : static_cast<zip_uint64_t>(count), kMaxZipEntries);
  for (zip_uint64_t index = 0; index < visit; ++index) {
    // No password is ever set, so an encrypted entry fails to open here.
    ZipEntry entry{zip_fopen_index(archive.archive, index, 0)};
    if (entry.file == nullptr) return Failure(kZipUnreadableText);
    const char* raw_name = zip_get_name(archive.archive, index, ZIP_FL_ENC_STRICT);
    if (raw_name == nullptr) return Failure(kZipUnreadableText);
    std::string_view name = raw_name;
    if (name.ends_with('/') || name.ends_with('\\') || link_entry(archive.archive, index)) continue;
    auto kind = file_kind(name);
    if (!kind) continue;
    auto data = read_entry(archive.archive, index, entry.file, inflated);
    if (!data) return Failure(data.error());
    auto text = decode_text(std::move(*data));
    if (!text) return Failure(text.error());
    keep(files, *kind, std::move(*text));
  }
  return files;
}

std::expected<std::string, std::string> read_bounded(const std::filesystem::path& path, std::size_t limit) {
  Fd file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) return Failure(kCannotOpenText);
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return Failure(kUnavailableText);
  if (!S_ISREG(info.st_mode)) return Failure(kNotRegularText);
  const std::size_t budget = limit + 1;
  std::string data(std::min<std::size_t>(budget, static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)) + 1), '\0');
  std::size_t filled = 0;
  while (filled < budget) {
    if (filled == data.size()) data.resize(std::min(budget, data.size() * 2 + 1));
    ssize_t got = ::read(file.fd, data.data() + filled, data.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Failure(kReadFailedText);
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > limit) return Failure(kTooLargeText);
  data.resize(filled);
  return data;
}

std::optional<FileKind> file_kind(std::string_view name) {
  if (name.find("__MACOSX/") != std::string_view::npos) return std::nullopt;
  std::size_t slash = name.rfind('/');
  std::string_view after_slash = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (after_slash.starts_with("._")) return std::nullopt;
  std::size_t separator = name.find_last_of("/\\");
  const std::string base = lower(separator == std::string_view::npos ? name : name.substr(separator + 1));
  if (base == "connections.csv") return FileKind::Connections;
  if (base == "messages.csv") return FileKind::Messages;
  if (base == "profile.csv") return FileKind::Profile;
  return std::nullopt;
}

std::expected<std::string, std::string> decode_text(std::string bytes) {
  if (!valid_utf8(bytes)) return Failure(kNotUtf8Text);
  return bytes;
}

std::optional<std::string> export_email(std::string_view cell) {
  std::string email = lower(trim(cell));
  std::size_t at = email.find('@');
  if (at == std::string::npos || at == 0) return std::nullopt;
  std::string_view domain = std::string_view(email).substr(at + 1);
  if (domain.find('.') == std::string_view::npos || domain.find('@') != std::string_view::npos) return std::nullopt;
  if (site_windows::has_white(email) || email.size() > kMaxEmailBytes) return std::nullopt;
  return email;
}

std::vector<Connection> parse_connections(const Table& table) {
  std::vector<Connection> connections;
  connections.reserve(table.rows.size());
  for (const Row& row : table.rows) {
    std::string joined(table.get(row, "first"));
    joined += ' ';
    joined += table.get(row, "last");
    Connection connection;
    connection.name = clip(clean(joined), kMaxNameChars);
    if (connection.name.empty()) continue;
    connection.profile_key = profile_key(table.get(row, "url"));
    connection.email = export_email(table.get(row, "email"));
    for (auto [column, member] : {std::pair{"company", &Connection::company}, std::pair{"position", &Connection::position}}) {
      std::string value = clip(clean(table.get(row, column)), kMaxWorkChars);
      if (!value.empty()) connection.*member = std::move(value);
    }
    connection.connected_on = parse_day(table.get(row, "connected"));
    connections.push_back(std::move(connection));
  }
  return connections;
}

std::optional<Profile> parse_profile(const Table& table) {
  if (table.rows.empty()) return std::nullopt;
  const Row& row = table.rows.front();
  std::string joined(table.get(row, "first"));
  joined += ' ';
  joined += table.get(row, "last");
  Profile profile{clean(joined), std::nullopt};
  if (profile.name.empty()) return std::nullopt;
  std::string headline = clip(clean(table.get(row, "headline")), kMaxHeadlineChars);
  if (!headline.empty()) profile.headline = std::move(headline);
  return profile;
}

}  // namespace ostrel::linkedin
