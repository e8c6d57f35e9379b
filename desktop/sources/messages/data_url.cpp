#include "desktop/sources/messages/data_url.h"

#include "core/base64.h"

namespace ostrel::local_messages {

std::string data_url(std::string_view mime, ByteView bytes) {
  std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return "data:" + std::string(mime) + ";base64," + base64::encode(raw);
}

}  // namespace ostrel::local_messages
