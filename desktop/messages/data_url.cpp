#include "desktop/messages/data_url.h"

#include <openssl/evp.h>

namespace ostrel::local_messages {

std::string base64(ByteView bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  std::size_t done = 0;
  // EVP_EncodeBlock takes an int length: feed it in pieces that are whole groups of three.
  constexpr std::size_t kPiece = 3 * (1 << 20);
  for (std::size_t i = 0; i < bytes.size(); i += kPiece) {
    std::size_t n = std::min(kPiece, bytes.size() - i);
    done += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + done),
                                                     bytes.data() + i, static_cast<int>(n)));
  }
  out.resize(done);
  return out;
}

std::string data_url(std::string_view mime, ByteView bytes) {
  return "data:" + std::string(mime) + ";base64," + base64(bytes);
}

}  // namespace ostrel::local_messages
