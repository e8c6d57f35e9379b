#include "protocol/request.h"

namespace ostrel::worker {

using json::Json;

namespace {

constexpr std::uint32_t kProtocolVersion = 1;

// The three members of a handshake or request, from either of its forms.
std::expected<std::array<const Json*, 3>, std::string> three_members(const Json& value,
                                                                        const std::array<const char*, 3>& keys) {
  std::array<const Json*, 3> out{};
  if (value.is_array()) {
    if (value.size() != 3) return std::unexpected(std::string("not three elements"));
    for (std::size_t i = 0; i < 3; ++i) out[i] = &value[i];
    return out;
  }
  if (!value.is_object() || value.size() != 3) return std::unexpected(std::string("not a three-key object"));
  for (std::size_t i = 0; i < 3; ++i) {
    auto it = value.find(keys[i]);
    if (it == value.end()) return std::unexpected(std::string("missing key"));
    out[i] = &*it;
  }
  return out;
}

}  // namespace

std::expected<Open, std::string> decode_open(std::string_view line) {
  auto value = json::parse_strict(line);
  if (!value) return std::unexpected(std::move(value.error()));
  auto members = three_members(*value, {"protocol", "owner", "key"});
  if (!members) return std::unexpected(std::move(members.error()));
  const Json& protocol = *(*members)[0];
  const Json& owner = *(*members)[1];
  const Json& key = *(*members)[2];
  if (!protocol.is_number_unsigned() || protocol.get<std::uint64_t>() != kProtocolVersion) {
    return std::unexpected(std::string("protocol"));
  }
  if (!owner.is_string()) return std::unexpected(std::string("owner"));
  if (!key.is_array() || key.size() != 32) return std::unexpected(std::string("key length"));
  Open open;
  for (std::size_t i = 0; i < 32; ++i) {
    const Json& byte = key[i];
    if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255) {
      wipe(open.key.data(), open.key.size());
      return std::unexpected(std::string("key element"));
    }
    open.key[i] = static_cast<std::uint8_t>(byte.get<std::uint64_t>());
  }
  open.owner = owner.get<std::string>();
  return open;
}

std::expected<Request, std::string> decode_request(std::string_view line) {
  auto value = json::parse_strict(line);
  if (!value) return std::unexpected(std::move(value.error()));
  auto members = three_members(*value, {"id", "owner", "action"});
  if (!members) return std::unexpected(std::move(members.error()));
  const Json& id = *(*members)[0];
  const Json& owner = *(*members)[1];
  if (!id.is_string() || !owner.is_string()) return std::unexpected(std::string("id or owner not text"));
  auto action = decode_action(*(*members)[2]);
  if (!action) return std::unexpected(std::move(action.error()));
  return Request{id.get<std::string>(), owner.get<std::string>(), std::move(*action)};
}

std::string ready_line(const std::string& owner) {
  return json::dump(Json{{"owner", owner}, {"protocol", kProtocolVersion}, {"ready", true}});
}

std::string success_line(const std::string& id, const std::string& owner, Json result) {
  Json reply = Json::object();
  reply["id"] = id;
  reply["owner"] = owner;
  reply["result"] = std::move(result);
  return json::dump(reply);
}

std::string failure_line(const std::string& id, const std::string& owner, Error error) {
  return json::dump(Json{{"error", error_name(error)}, {"id", id}, {"owner", owner}});
}

std::string closed_line(const std::string& id, const std::string& owner) {
  return json::dump(Json{{"closed", true}, {"id", id}, {"owner", owner}});
}

std::string invalid_request_line() { return R"({"error":"invalid_request"})"; }
std::string invalid_owner_or_id_line() { return R"({"error":"invalid_owner_or_id"})"; }

}  // namespace ostrel::worker
