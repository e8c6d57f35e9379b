#include "desktop/assistant/folder_index/folder_scan.h"

#include <cerrno>
#include <filesystem>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

#include "runtime-connections/loopback_http.h"

namespace ostrel::folder_index {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadBlock = 65'536;

bool passed_over(std::string_view name) {
  return name.starts_with('.') || name == "node_modules" || name == "target" || name == "dist";
}

bool inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

Result<std::string> read_whole(int dirfd, const char* name) {
  int fd = ::openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  std::unique_ptr<int, void (*)(int*)> closing(&fd, [](int* f) { ::close(*f); });
  std::string bytes;
  char block[kReadBlock];
  for (;;) {
    ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) return bytes;
    bytes.append(block, static_cast<std::size_t>(n));
  }
}

struct Walk {
  const fs::path canonical_root;
  const PdfText& pdf;
  const StopTest& stopped;
  ScanResult out;

  void add_chunks(const std::string& path, const std::string& text) {
    auto chunks = chunk_file(path, text);
    out.stats.total_chunks += chunks.size();
    for (auto& c : chunks) out.chunks.push_back(std::move(c));
  }

  void file(int dirfd, const std::string& name, const std::string& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (ec || !inside(canonical, canonical_root)) {
      ++out.stats.skipped_files;
      return;
    }
    ++out.stats.total_files;
    const std::string shown = runtimes::local::lossy_utf8(path);
    switch (kind_of(name)) {
      case FileKind::None:
        ++out.stats.skipped_files;
        return;
      case FileKind::Text: {
        auto bytes = read_whole(dirfd, name.c_str());
        if (bytes && !runtimes::local::valid_utf8(*bytes)) bytes = std::unexpected(std::string("stream did not contain valid UTF-8"));
        if (!bytes) {
          out.stats.errors.push_back("Failed to read " + shown + ": " + bytes.error());
          ++out.stats.skipped_files;
          return;
        }
        add_chunks(shown, *bytes);
        ++out.stats.text_files;
        ++out.stats.indexed_files;
        return;
      }
      case FileKind::Pdf: {
        auto bytes = read_whole(dirfd, name.c_str());
        Result<std::string> text = bytes ? pdf(*bytes) : std::unexpected(bytes.error());
        if (!text) {
          out.stats.errors.push_back("Failed to extract PDF " + shown + ": " + text.error());
          ++out.stats.skipped_files;
          return;
        }
        add_chunks(shown, *text);
        ++out.stats.pdf_files;
        ++out.stats.indexed_files;
        return;
      }
    }
  }

  // Depth first, entries in the order the file system lists them.
  void folder(int fd, const std::string& path) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      out.stats.errors.push_back(path + ": " + os_error_text(errno));
      ++out.stats.skipped_files;
      return;
    }
    for (;;) {
      if (out.stopped || (out.stopped = stopped())) break;
      errno = 0;
      dirent* entry = ::readdir(dir);
      if (!entry) {
        if (errno != 0) {
          out.stats.errors.push_back(runtimes::local::lossy_utf8(path) + ": " + os_error_text(errno));
          ++out.stats.skipped_files;
        }
        break;
      }
      std::string name = entry->d_name;
      if (name == "." || name == ".." || passed_over(name)) continue;
      const std::string child = path.ends_with('/') ? path + name : path + "/" + name;
      struct stat st{};
      if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        out.stats.errors.push_back(runtimes::local::lossy_utf8(child) + ": " + os_error_text(errno));
        ++out.stats.skipped_files;
        continue;
      }
      if (S_ISDIR(st.st_mode)) {
        int sub = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
          out.stats.errors.push_back(runtimes::local::lossy_utf8(child) + ": " + os_error_text(errno));
          ++out.stats.skipped_files;
          continue;
        }
        folder(sub, child);
      } else if (S_ISREG(st.st_mode)) {
        file(::dirfd(dir), name, child);
      }
    }
    ::closedir(dir);
  }
};

}  // namespace

Result<std::string> pdf_text(const std::string& bytes) {
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!doc) return std::unexpected(std::string("the document could not be read"));
  if (doc->is_locked()) return std::unexpected(std::string("the document is locked"));
  std::string text;
  for (int i = 0; i < doc->pages(); ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    auto utf8 = page->text().to_utf8();
    if (i > 0) text += '\n';
    text.append(utf8.begin(), utf8.end());
  }
  return text;
}

ScanResult scan_and_chunk(const std::string& root, const PdfText& pdf, const StopTest& stopped) {
  std::error_code ec;
  fs::path canonical_root = fs::canonical(root, ec);
  if (ec || !fs::is_directory(canonical_root, ec)) {
    ScanResult bad;
    bad.stats.errors.push_back(kBadRootText);
    return bad;
  }
  Walk walk{canonical_root, pdf, stopped, {}};
  // The root itself may be a link to a folder.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    ScanResult bad;
    bad.stats.errors.push_back(kBadRootText);
    return bad;
  }
  walk.folder(fd, root);
  return std::move(walk.out);
}

}  // namespace ostrel::folder_index
