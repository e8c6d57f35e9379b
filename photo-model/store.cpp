#include "photo-model/store.h"

#include <sys/statvfs.h>

#include <array>
#include <cctype>
#include <fstream>
#include <memory>
#include <vector>

#include <openssl/evp.h>

namespace ostrel::photo_model {

namespace fs = std::filesystem;

namespace {

constexpr char kConsentFile[] = "consent";
constexpr char kConsentTemp[] = "consent.tmp";
constexpr std::size_t kHashPiece = 1'048'576;

std::unexpected<Failure> disk() { return std::unexpected(Failure{FailureKind::Disk, {}}); }

std::optional<std::string> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> failure_key(const Failure& failure) {
  switch (failure.kind) {
    case FailureKind::Stopped: return std::nullopt;
    case FailureKind::Checksum: return "checksum";
    case FailureKind::Disk: return "disk";
    case FailureKind::DiskFull: return "disk_full";
    case FailureKind::Network: return "network";
    case FailureKind::Remote: return "remote";
  }
  return "disk";
}

Result<void> Store::ensure_root() const {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return disk();
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return disk();
  return {};
}

Result<void> Store::set_consent(bool granted) const {
  if (auto made = ensure_root(); !made) return made;
  {
    std::ofstream out(root / kConsentTemp, std::ios::binary | std::ios::trunc);
    out << (granted ? "granted" : "declined");
    out.flush();
    if (!out) return disk();
  }
  std::error_code ec;
  fs::rename(root / kConsentTemp, root / kConsentFile, ec);
  if (ec) return disk();
  return {};
}

Consent Store::consent() const {
  auto text = read_all(root / kConsentFile);
  if (!text) return Consent::Unset;
  if (*text == "granted") return Consent::Granted;
  if (*text == "declined") return Consent::Declined;
  return Consent::Unset;
}

fs::path Store::staging(const Manifest& manifest) const {
  return root / (manifest.id + "-" + manifest.revision.substr(0, 12) + ".staging");
}

std::optional<fs::path> Store::installed(const Manifest& manifest) const {
  fs::path folder = root / manifest.id;
  auto text = read_all(folder / "model.json");
  if (!text || *text != manifest.text) return std::nullopt;
  return folder;
}

std::uint64_t Store::staged_bytes(const Manifest& manifest) const {
  const fs::path staged = staging(manifest);
  std::uint64_t total = 0;
  for (const auto& [path, expected] : manifest.sizes) {
    auto size = size_of(staged / path);
    if (!size) size = size_of(part_path(staged / path));
    total += std::min(size.value_or(0), expected);
  }
  return total;
}

Result<void> Store::discard_staged(const Manifest& manifest) const { return remove_folder(staging(manifest)); }

Result<void> Store::purge(const Manifest& manifest) const {
  if (auto gone = remove_folder(root / (manifest.id + ".removing")); !gone) return gone;
  return remove_folder(staging(manifest));
}

Result<void> Store::retire(const Manifest& manifest) const {
  const fs::path retired = root / (manifest.id + ".removing");
  if (auto gone = remove_folder(retired); !gone) return gone;
  std::error_code ec;
  fs::rename(root / manifest.id, retired, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return disk();
  return {};
}

std::optional<std::uint64_t> free_bytes(const fs::path& path) {
  struct statvfs info {};
  if (path.native().find('\0') != std::string::npos || statvfs(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

std::optional<std::uint64_t> size_of(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

fs::path part_path(const fs::path& path) {
  fs::path part = path;
  part += ".part";
  return part;
}

Result<void> remove_folder(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return disk();
  return {};
}

Result<std::string> sha256_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return disk();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return disk();
  std::vector<char> piece(kHashPiece);
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (in.gcount() > 0 && EVP_DigestUpdate(ctx.get(), piece.data(), static_cast<std::size_t>(in.gcount())) != 1) {
      return disk();
    }
  }
  if (in.bad()) return disk();
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) return disk();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

bool same_digest(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace ostrel::photo_model
