#include "desktop/updates/app_install.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

namespace ostrel::app_update {

namespace fs = std::filesystem;

namespace {

// Entry names are checked to be relative and put below the staging folder,
// whose own path holds no links, so libarchive sees absolute paths and
// refuses any ".." and any link on the way.
constexpr int kExtractFlags =
    ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS;

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

std::string error_text(int error) { return std::strerror(error); }

// A staging folder that is removed with everything in it unless kept.
class Staging {
 public:
  static std::expected<Staging, std::string> beside(const fs::path& installed) {
    std::error_code ec;
    fs::path parent = fs::canonical(installed.parent_path(), ec);
    if (ec) return std::unexpected("cannot resolve " + installed.parent_path().string() + ": " + ec.message());
    std::string pattern = (parent / ("." + installed.filename().string() + ".update-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
      return std::unexpected("cannot create a staging folder beside " + installed.string() + ": " + error_text(errno));
    }
    return Staging(fs::path(name.data()));
  }
  Staging(Staging&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  Staging(const Staging&) = delete;
  ~Staging() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit Staging(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

}  // namespace

bool is_contained(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  for (const auto& part : fs::path(name)) {
    if (part == "..") return false;
  }
  return true;
}

namespace {

std::expected<void, std::string> copy_data(archive* reader, archive* writer) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    int r = archive_read_data_block(reader, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r != ARCHIVE_OK) return std::unexpected(std::string(archive_error_string(reader)));
    if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
      return std::unexpected(std::string(archive_error_string(writer)));
    }
  }
}

std::expected<void, std::string> unpack(ByteView bytes, const fs::path& into) {
  Reader reader(archive_read_new(), archive_read_free);
  Writer writer(archive_write_disk_new(), archive_write_free);
  if (!reader || !writer) return std::unexpected(std::string("the archive reader could not start"));
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_write_disk_set_options(writer.get(), kExtractFlags);
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return std::unexpected("the update archive cannot be read: " + std::string(archive_error_string(reader.get())));
  }
  archive_entry* entry = nullptr;
  while (true) {
    int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) return {};
    if (r != ARCHIVE_OK) {
      return std::unexpected("the update archive cannot be read: " + std::string(archive_error_string(reader.get())));
    }
    std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    if (!is_contained(name)) return std::unexpected("the update archive names a place outside its folder: " + name);
    auto type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) != nullptr || (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)) {
      return std::unexpected("the update archive holds an entry of a refused kind: " + name);
    }
    archive_entry_set_pathname(entry, (into / name).c_str());
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      return std::unexpected("cannot unpack " + name + ": " + archive_error_string(writer.get()));
    }
    if (archive_entry_size(entry) > 0) {
      if (auto copied = copy_data(reader.get(), writer.get()); !copied) {
        return std::unexpected("cannot unpack " + name + ": " + copied.error());
      }
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      return std::unexpected("cannot unpack " + name + ": " + archive_error_string(writer.get()));
    }
  }
}

// The one application folder the archive held, with its program in place.
std::expected<fs::path, std::string> unpacked_app(const fs::path& staging) {
  std::error_code ec;
  std::vector<fs::path> entries;
  for (const auto& e : fs::directory_iterator(staging, ec)) entries.push_back(e.path());
  if (ec) return std::unexpected("cannot read the staging folder: " + ec.message());
  if (entries.size() != 1 || !fs::is_directory(fs::symlink_status(entries.front()))) {
    return std::unexpected(std::string("the update archive does not hold one application folder"));
  }
  fs::path program = entries.front() / kProgramInApp;
  auto status = fs::symlink_status(program);
  if (!fs::is_regular_file(status) || (status.permissions() & fs::perms::owner_exec) == fs::perms::none) {
    return std::unexpected(std::string("the update archive holds no program at ") + kProgramInApp);
  }
  return entries.front();
}

// Exchanges the two folders in one step where the file system allows it;
// otherwise moves the installed one aside, the new one in, and the old one
// back when the second move fails. Afterwards the previous application is at
// `incoming` or at `aside`, both in the staging folder.
std::expected<void, std::string> swap_in(const fs::path& incoming, const fs::path& installed, const fs::path& aside) {
  if (::renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) {
    return std::unexpected("cannot exchange " + installed.string() + ": " + error_text(errno));
  }
  if (::rename(installed.c_str(), aside.c_str()) != 0) {
    return std::unexpected("cannot move " + installed.string() + " aside: " + error_text(errno));
  }
  if (::rename(incoming.c_str(), installed.c_str()) != 0) {
    std::string reason = error_text(errno);
    if (::rename(aside.c_str(), installed.c_str()) != 0) {
      return std::unexpected("cannot move the new application in (" + reason + ") nor the previous one back: " +
                             error_text(errno));
    }
    return std::unexpected("cannot move the new application in: " + reason);
  }
  return {};
}

}  // namespace

std::expected<void, std::string> install_archive(ByteView archive, const fs::path& installed) {
  if (!fs::is_directory(fs::symlink_status(installed))) {
    return std::unexpected("the installed application " + installed.string() + " is not a folder");
  }
  auto staging = Staging::beside(installed);
  if (!staging) return std::unexpected(staging.error());
  fs::path unpacked = staging->path() / "unpacked";
  std::error_code ec;
  fs::create_directory(unpacked, ec);
  if (ec) return std::unexpected("cannot prepare the staging folder: " + ec.message());
  if (auto done = unpack(archive, unpacked); !done) return std::unexpected(done.error());
  auto app = unpacked_app(unpacked);
  if (!app) return std::unexpected(app.error());
  if (auto swapped = swap_in(*app, installed, staging->path() / "previous"); !swapped) {
    return std::unexpected(swapped.error());
  }
  // The staging folder, with the previous application in it, goes now.
  return {};
}

}  // namespace ostrel::app_update
