#include "desktop/sign_in/pkce.h"

#include "core/crypto.h"
#include "core/uuid.h"

namespace ostrel::ostrel_account {

std::expected<std::string, std::string> nonce() {
  auto first = uuid::random();
  auto second = uuid::random();
  if (!first || !second) return std::unexpected(std::string("no random bytes available"));
  return uuid::simple(*first) + uuid::simple(*second);
}

std::string challenge(std::string_view verifier) {
  auto digest = crypto::sha256(crypto::as_bytes(verifier));
  return base64url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string base64url(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  auto byte = [&bytes](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t chunk = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kDigits[(chunk >> shift) & 63]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t chunk = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out.push_back(kDigits[(chunk >> 18) & 63]);
    out.push_back(kDigits[(chunk >> 12) & 63]);
    if (rest == 2) out.push_back(kDigits[(chunk >> 6) & 63]);
  }
  return out;
}

}  // namespace ostrel::ostrel_account
