#include "runtime-connections/managed/checks.h"

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "core/bytes.h"
#include "core/crypto.h"
#include "core/json.h"
#include "runtime-connections/managed_root.h"

namespace ostrel::runtimes::managed {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadSize = 65536;

bool is_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) return false;
  }
  return true;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) { return crypto::sha256_hex(bytes); }

std::optional<std::string> shasum_for(std::string_view list, std::string_view file) {
  while (!list.empty()) {
    auto end = list.find('\n');
    std::string_view line = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto fields = fields_of(line);
    if (fields.size() != 2) continue;
    std::string_view name = fields[1];
    while (name.starts_with('*')) name.remove_prefix(1);
    if (name != file || !is_hex_digest(fields[0])) continue;
    std::string digest(fields[0]);
    for (char& c : digest) c = lower(c);
    return digest;
  }
  return std::nullopt;
}

std::expected<void, std::string> matches_sha256(std::string_view actual, std::string_view expected) {
  if (!is_hex_digest(actual) || !is_hex_digest(expected)) return std::unexpected(std::string(kChecksumInvalidText));
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (lower(actual[i]) != lower(expected[i])) return std::unexpected(std::string(kChecksumMismatchText));
  }
  return {};
}

std::expected<void, std::string> check_published(std::string_view list, const NodeArchive& archive) {
  auto published = shasum_for(list, archive.file);
  if (!published) return std::unexpected(std::string(kNotListedText));
  if (!matches_sha256(*published, archive.sha256)) return std::unexpected(std::string(kPublishedDiffersText));
  return {};
}

std::expected<void, std::string> verify_sha256(const fs::path& file, std::string_view expected) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(kUnreadableText));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  bool ok = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
  std::vector<std::uint8_t> buffer(kReadSize);
  while (ok) {
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    ok = EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got)) == 1;
  }
  ::close(fd);
  crypto::Digest digest{};
  unsigned int length = 0;
  if (!ok || EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) {
    return std::unexpected(std::string(kUnreadableText));
  }
  return matches_sha256(to_hex(digest), expected);
}

bool executable(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return S_ISREG(info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

std::optional<fs::path> managed_node(const fs::path& root, std::string_view arch) {
  auto archive = node_archive(arch);
  if (!archive) return std::nullopt;
  Layout layout(root);
  fs::path expected = layout.node_binary(*archive);
  fs::path link = layout.node_link();
  struct stat own {};
  if (::lstat(link.c_str(), &own) != 0 || !S_ISLNK(own.st_mode)) return std::nullopt;
  std::error_code ec;
  fs::path resolved_link = fs::canonical(link, ec);
  if (ec) return std::nullopt;
  fs::path resolved_expected = fs::canonical(expected, ec);
  if (ec || resolved_link != resolved_expected) return std::nullopt;
  if (!executable(expected)) return std::nullopt;
  return expected;
}

std::optional<fs::path> managed_bin_dir() {
  auto root = managed::root();
  if (!root || !managed_node(*root, kBuildArch)) return std::nullopt;
  return *root / "bin";
}

std::string stamp_text(const ManagedConnection& connection) {
  // The keys are in byte order, which is also the canonical form's order.
  json::Json stamp = {{"lockfileSha256", sha256_hex(connection.lockfile)},
                      {"node", kNodeVersion},
                      {"package", connection.package},
                      {"version", connection.version}};
  return json::dump(stamp);
}

bool stamp_matches(const Layout& layout, const ManagedConnection& connection) {
  std::string want = stamp_text(connection);
  int fd = ::open(layout.stamp(connection.id).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // One byte more than the expected text tells a longer file apart.
  std::string got(want.size() + 1, '\0');
  std::size_t have = 0;
  while (have < got.size()) {
    ssize_t n = ::read(fd, got.data() + have, got.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  got.resize(have);
  return got == want;
}

}  // namespace ostrel::runtimes::managed
