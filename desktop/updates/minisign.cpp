#include "desktop/updates/minisign.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <sodium.h>

namespace ostrel::minisign {

namespace {

constexpr char kUntrustedPrefix[] = "untrusted comment: ";
constexpr char kTrustedPrefix[] = "trusted comment: ";
constexpr std::size_t kKeyLineBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureLineBytes = 2 + 8 + 64;
constexpr std::size_t kGlobalSignatureBytes = 64;
// The longest file text taken: keys and signatures are a few hundred bytes.
constexpr std::size_t kMaxEncodedChars = 8192;

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
  if (text.size() > kMaxEncodedChars) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t size = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &size, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

// The lines of a file text, without their line ends ("\n" or "\r\n").
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return lines;
}

std::optional<std::string> decoded_text(std::string_view encoded) {
  auto bytes = from_base64(encoded);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view encoded) {
  auto fail = [] { return std::unexpected(std::string("the updater key is not a minisign public key")); };
  auto text = decoded_text(encoded);
  if (!text) return fail();
  auto lines = lines_of(*text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) return fail();
  auto key_line = from_base64(lines[1]);
  if (!key_line || key_line->size() != kKeyLineBytes || (*key_line)[0] != 'E' || (*key_line)[1] != 'd') return fail();
  PublicKey key;
  std::copy_n(key_line->begin() + 2, key.key_id.size(), key.key_id.begin());
  std::copy_n(key_line->begin() + 10, key.key.size(), key.key.begin());
  return key;
}

std::expected<void, std::string> verify(const PublicKey& key, ByteView content, std::string_view signature) {
  if (!sodium_ready()) return std::unexpected(std::string("the signature library could not start"));
  auto text = decoded_text(signature);
  if (!text) return std::unexpected(std::string("the update signature is not base64 text"));
  auto lines = lines_of(*text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected(std::string("the update signature is not a minisign signature"));
  }
  auto line = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  if (!line || line->size() != kSignatureLineBytes || !global || global->size() != kGlobalSignatureBytes) {
    return std::unexpected(std::string("the update signature is not a minisign signature"));
  }
  bool prehashed = (*line)[0] == 'E' && (*line)[1] == 'D';
  bool plain = (*line)[0] == 'E' && (*line)[1] == 'd';
  if (!prehashed && !plain) return std::unexpected(std::string("the update signature uses an unknown algorithm"));
  if (!std::equal(key.key_id.begin(), key.key_id.end(), line->begin() + 2)) {
    return std::unexpected(std::string("the update was signed with another key"));
  }
  const std::uint8_t* sig = line->data() + 10;

  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  ByteView message = content;
  if (prehashed) {
    crypto_generichash(hash.data(), hash.size(), content.data(), content.size(), nullptr, 0);
    message = hash;
  }
  if (crypto_sign_verify_detached(sig, message.data(), message.size(), key.key.data()) != 0) {
    return std::unexpected(std::string("the update's signature does not verify"));
  }

  std::string_view trusted = std::string_view(lines[2]).substr(std::strlen(kTrustedPrefix));
  std::vector<std::uint8_t> signed_comment(sig, sig + 64);
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0) {
    return std::unexpected(std::string("the update signature's trusted comment does not verify"));
  }
  return {};
}

}  // namespace ostrel::minisign
