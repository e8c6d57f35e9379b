#include "desktop/sign_in/pkce.h"

#include "core/base64.h"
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
  return base64::encode_url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}


}  // namespace ostrel::ostrel_account
