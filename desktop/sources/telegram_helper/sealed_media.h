// Sealed Telegram media files: "OSTM1", a 12-byte nonce, the AES-256-GCM
// ciphertext of the media and its 16-byte tag, named by the SHA-256 of the
// plain media and its extension. The name is part of the authenticated
// data, so a renamed file does not open. The desktop only reads them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace ostrel::telegram_helper {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kMaxMediaBytes = 26'214'400;           // 25 MiB
inline constexpr std::uint64_t kMaxSealedBytes = kMaxMediaBytes + 33;  // magic, nonce, tag

struct MediaFile {
  std::string mime;
  std::string sha256;
  fs::path path;
};

// The media key of a store key given as 64 lower-case hex characters.
std::optional<SecretBytes> media_key(std::string_view store_key);

// The plain bytes of a sealed file's bytes under the file's name.
std::optional<SecretBytes> open_media(const SecretBytes& key, std::string_view name, ByteView data);

// Reads the regular file at `path` (never through a link), opens it and
// checks the plain bytes against `sha256`, which the name must start with.
std::optional<Bytes> read_sealed(const SecretBytes& key, const fs::path& path, std::string_view sha256);

struct VerifiedMedia {
  MediaFile file;
  Bytes bytes;
};

// The file a helper's "ready" answer names inside its account folder.
std::optional<VerifiedMedia> verified_media(const fs::path& account_dir, const SecretBytes& key, std::string mime,
                                            std::uint64_t bytes, std::string sha256, std::string_view file);

// A sealed file for upload, only from `media_dir` itself.
std::optional<Bytes> unseal_in(const fs::path& media_dir, const SecretBytes& key, const fs::path& path);

}  // namespace ostrel::telegram_helper
