#include "desktop/assistant/overnight/page_report.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include "core/json.h"

namespace ostrel::overnight {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMostBytes = 4'096;
constexpr mode_t kPrivateFile = 0600;

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

}  // namespace

void keep_page_report(const fs::path& folder, const PageReport& report) {
  const std::string text = json::dump(json::Json{{"owner", report.owner}, {"photos", report.photos}}) + "\n";
  const fs::path path = folder / kPageReportFile;
  fs::path temporary = path;
  temporary += ".tmp";
  ::unlink(temporary.c_str());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFile);
  if (fd < 0) {
    spdlog::warn("the overnight page's report was not kept");
    return;
  }
  bool written = write_all(fd, text) && ::fsync(fd) == 0;
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    spdlog::warn("the overnight page's report was not kept");
  }
}

std::optional<PageReport> kept_page_report(const fs::path& folder) {
  int fd = ::open((folder / kPageReportFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::string text;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid()) {
    char buffer[512];
    while (text.size() <= kMostBytes) {
      ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  if (text.empty() || text.size() > kMostBytes) return std::nullopt;
  auto value = json::parse_strict(text);
  if (!value || !value->is_object()) return std::nullopt;
  auto owner = value->find("owner");
  auto photos = value->find("photos");
  if (owner == value->end() || !owner->is_string() || owner->get_ref<const std::string&>().empty()) return std::nullopt;
  if (photos == value->end() || !photos->is_boolean()) return std::nullopt;
  return PageReport{owner->get<std::string>(), photos->get<bool>()};
}

}  // namespace ostrel::overnight
