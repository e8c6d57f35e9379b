// Pictures as the web interface shows them: "data:", the MIME type,
// ";base64," and the bytes in standard Base64 with padding.
#pragma once

#include <string>
#include <string_view>

#include "core/bytes.h"

namespace ostrel::local_messages {

std::string data_url(std::string_view mime, ByteView bytes);

}  // namespace ostrel::local_messages
