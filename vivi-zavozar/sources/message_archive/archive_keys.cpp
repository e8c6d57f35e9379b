#include "sources/message_archive/archive_keys.h"

#include "store/values.h"

namespace ostrel::worker::message_archive {

std::string account_key(ByteView secret, std::string_view source, std::string_view account) {
  return keyed_id(secret, "ostrel-message-archive-account:v2", {source, account.empty() ? "local" : account});
}

std::string key_hex(ByteView secret, std::string_view kind, std::string_view source, std::string_view part) {
  std::string label = "ostrel-message-archive-";
  label.append(kind).append(":v1");
  return keyed_id(secret, label, {source, part});
}

std::string actor_key(ByteView secret, std::string_view source, std::string_view actor) {
  if (actor == "self") return "self";
  return keyed_id(secret, "ostrel-message-archive-actor:v2", {source, actor});
}

std::string reaction_key(ByteView secret, std::string_view message_key, std::string_view actor_key) {
  return keyed_id(secret, "ostrel-message-archive-reaction:v2", {message_key, actor_key});
}

}  // namespace ostrel::worker::message_archive
