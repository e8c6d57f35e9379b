#include "store/values.h"

#include "core/crypto.h"

namespace ostrel::worker {

std::string_view error_name(Error error) {
  switch (error) {
    case Error::Storage: return "Storage";
    case Error::EncryptionUnavailable: return "EncryptionUnavailable";
    case Error::OwnerMismatch: return "OwnerMismatch";
    case Error::UnsupportedSchema: return "UnsupportedSchema";
    case Error::InvalidPage: return "InvalidPage";
    case Error::CursorMismatch: return "CursorMismatch";
    case Error::Incomplete: return "Incomplete";
    case Error::OperationConflict: return "OperationConflict";
    case Error::SnapshotInProgress: return "SnapshotInProgress";
  }
  return "Storage";
}

bool token(std::string_view text) {
  return !text.empty() && text.size() <= kMaxTokenBytes && text.find('\0') == std::string_view::npos;
}

Result<std::string> encode(const json::Json& value) {
  std::string out = json::dump(value);
  if (out.size() > kMaxStoredJsonBytes) return std::unexpected(Error::InvalidPage);
  return out;
}

Result<json::Json> decode(std::string_view text) {
  auto value = json::parse_strict(text);
  if (!value) return std::unexpected(Error::Storage);
  return std::move(*value);
}

std::string keyed_id(ByteView key, std::string_view label, std::initializer_list<std::string_view> inputs) {
  std::string message(label);
  for (auto input : inputs) {
    message.push_back('\0');
    message.append(input);
  }
  return to_hex(crypto::hmac_sha256(key, crypto::as_bytes(message)));
}

}  // namespace ostrel::worker
