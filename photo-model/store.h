// The folder of the downloadable photo model: the owner's consent to the
// download, the staging folder of a download in progress (finished files
// at their paths, the file being fetched with ".part" appended), the
// installed model (named by its id, holding the manifest text byte for
// byte as model.json) and a retired model waiting to be deleted. Plain
// blocking functions that keep nothing in memory and take no lock.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "photo-model/manifest.h"

namespace ostrel::photo_model {

enum class FailureKind { Stopped, Checksum, Disk, DiskFull, Network, Remote };

struct Failure {
  FailureKind kind = FailureKind::Disk;
  std::string path;  // the file of a checksum failure
};

// "checksum", "disk", "disk_full", "network", "remote"; none for a stop.
std::optional<std::string> failure_key(const Failure& failure);

template <typename T>
using Result = std::expected<T, Failure>;

enum class Consent { Granted, Declined, Unset };

struct Store {
  std::filesystem::path root;

  Result<void> ensure_root() const;
  Result<void> set_consent(bool granted) const;
  Consent consent() const;
  std::filesystem::path staging(const Manifest& manifest) const;
  std::optional<std::filesystem::path> installed(const Manifest& manifest) const;
  std::uint64_t staged_bytes(const Manifest& manifest) const;
  Result<void> discard_staged(const Manifest& manifest) const;
  Result<void> purge(const Manifest& manifest) const;
  Result<void> retire(const Manifest& manifest) const;
};

std::optional<std::uint64_t> free_bytes(const std::filesystem::path& path);
std::optional<std::uint64_t> size_of(const std::filesystem::path& path);
std::filesystem::path part_path(const std::filesystem::path& path);
Result<void> remove_folder(const std::filesystem::path& path);
Result<std::string> sha256_file(const std::filesystem::path& path);
// Whether the digests agree, ignoring the case of hexadecimal letters.
bool same_digest(const std::string& a, const std::string& b);

}  // namespace ostrel::photo_model
