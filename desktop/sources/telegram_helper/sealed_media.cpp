#include "desktop/sources/telegram_helper/sealed_media.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "core/crypto.h"
#include "desktop/sources/telegram_helper/media_labels.h"
#include "desktop/sources/telegram_helper/telegram_checks.h"

namespace ostrel::telegram_helper {

namespace {

constexpr std::size_t kMagicBytes = 5, kNonceBytes = 12, kTagBytes = 16;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string to_hex(const crypto::Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto byte : digest) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 15]);
  }
  return out;
}

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// The whole regular file, opened without following a link, when it is not
// larger than the sealed limit.
std::optional<Bytes> read_regular(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  Bytes data;
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && std::uint64_t(info.st_size) <= kMaxSealedBytes;
  if (ok) {
    data.resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t done = 0;
    for (;;) {
      ssize_t n = ::read(fd, data.data() + done, data.size() - done);
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
      if (done == data.size()) {  // grew while read
        ok = false;
        break;
      }
    }
    data.resize(done);
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return data;
}

}  // namespace

std::optional<SecretBytes> media_key(std::string_view store_key) {
  if (store_key.size() != 64) return std::nullopt;
  SecretBytes message;
  message.append(kMediaKeyLabel, sizeof(kMediaKeyLabel));  // with its zero byte
  for (std::size_t i = 0; i < 64; i += 2) {
    int high = hex_value(store_key[i]), low = hex_value(store_key[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    std::uint8_t byte = static_cast<std::uint8_t>(high * 16 + low);
    message.append(&byte, 1);
  }
  crypto::Digest digest = crypto::sha256(message.view());
  SecretBytes key(ByteView(digest.data(), digest.size()));
  wipe(digest.data(), digest.size());
  return key;
}

std::optional<SecretBytes> open_media(const SecretBytes& key, std::string_view name, ByteView data) {
  if (key.size() != 32 || data.size() < kMagicBytes + kNonceBytes + kTagBytes) return std::nullopt;
  if (!std::equal(data.begin(), data.begin() + kMagicBytes, kMediaMagic)) return std::nullopt;
  std::size_t length = data.size() - kMagicBytes - kNonceBytes - kTagBytes;
  const std::uint8_t* nonce = data.data() + kMagicBytes;
  const std::uint8_t* cipher = nonce + kNonceBytes;
  const std::uint8_t* tag = cipher + length;
  std::string associated(kMediaDataLabel, sizeof(kMediaDataLabel));  // with its zero byte
  associated.append(name);

  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(EVP_CIPHER_CTX_new());
  SecretBytes plain(length);
  int out = 0, final_out = 0;
  bool ok = context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
            EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
            EVP_DecryptUpdate(context.get(), nullptr, &out, reinterpret_cast<const unsigned char*>(associated.data()),
                              static_cast<int>(associated.size())) == 1 &&
            (length == 0 || EVP_DecryptUpdate(context.get(), plain.data(), &out, cipher, static_cast<int>(length)) == 1) &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, const_cast<std::uint8_t*>(tag)) == 1 &&
            EVP_DecryptFinal_ex(context.get(), plain.data() + (length == 0 ? 0 : out), &final_out) == 1;
  if (!ok) return std::nullopt;  // `plain` is wiped as it goes
  return plain;
}

std::optional<Bytes> read_sealed(const SecretBytes& key, const fs::path& path, std::string_view sha256) {
  std::string name = path.filename().string();
  auto dot = name.find('.');
  if (dot == std::string::npos || name.substr(0, dot) != sha256) return std::nullopt;
  auto data = read_regular(path);
  if (!data) return std::nullopt;
  auto plain = open_media(key, name, ByteView(data->data(), data->size()));
  if (!plain || to_hex(crypto::sha256(plain->view())) != sha256) return std::nullopt;
  return Bytes(plain->data(), plain->data() + plain->size());
}

std::optional<VerifiedMedia> verified_media(const fs::path& account_dir, const SecretBytes& key, std::string mime,
                                            std::uint64_t bytes, std::string sha256, std::string_view file) {
  fs::path path = account_dir / fs::path(file);
  auto plain = read_sealed(key, path, sha256);
  if (!plain || plain->size() != bytes || bytes > kMaxMediaBytes) return std::nullopt;
  return VerifiedMedia{MediaFile{std::move(mime), std::move(sha256), std::move(path)}, std::move(*plain)};
}

std::optional<Bytes> unseal_in(const fs::path& media_dir, const SecretBytes& key, const fs::path& path) {
  if (path.parent_path().lexically_normal() != media_dir.lexically_normal() || path.filename() == "..") {
    return std::nullopt;
  }
  std::string name = path.filename().string();
  auto dot = name.find('.');
  if (dot == std::string::npos) return std::nullopt;
  return read_sealed(key, path, name.substr(0, dot));
}

}  // namespace ostrel::telegram_helper
