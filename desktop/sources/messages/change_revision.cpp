#include <sys/stat.h>

#include <cerrno>

#include "core/crypto.h"
#include "desktop/sources/messages/imessage_view.h"

namespace ostrel::imessage_view {

namespace {

constexpr char kLogExtension[] = "db-wal";

void put_le(std::string& out, unsigned __int128 value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(static_cast<std::uint8_t>(value >> (8 * i))));
}

// Appends the status of one file; an error text when it cannot be read.
std::optional<std::string> feed(std::string& input, const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      input.push_back('\0');
      return std::nullopt;
    }
    return std::string(kChangesUnavailableText);
  }
  input.push_back('\x01');
  put_le(input, static_cast<std::uint64_t>(st.st_size), 8);
  unsigned __int128 nanoseconds = 0;
  if (st.st_mtim.tv_sec >= 0) {
    nanoseconds = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u +
                  static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
  }
  put_le(input, nanoseconds, 16);
  put_le(input, static_cast<std::uint64_t>(st.st_ino), 8);
  return std::nullopt;
}

}  // namespace

ReadResult<std::string> change_revision(const fs::path& database) {
  std::string input;
  fs::path log = database;
  log.replace_extension(kLogExtension);
  for (const fs::path& path : {database, log}) {
    if (auto failed = feed(input, path)) return std::unexpected(*failed);
  }
  return crypto::sha256_hex(input);
}

}  // namespace ostrel::imessage_view
