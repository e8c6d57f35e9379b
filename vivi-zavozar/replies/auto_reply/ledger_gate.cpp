#include "replies/auto_reply/ledger_gate.h"

#include "replies/auto_reply/arguments.h"
#include "replies/auto_reply/auto_reply_store.h"
#include "replies/auto_reply/gates.h"

namespace ostrel::worker::auto_reply {

namespace {

constexpr std::size_t kContextHashBytes = 64;

std::string_view text_member(const json::Json& item, const char* key) {
  const auto& value = item[key];
  return value.is_string() ? std::string_view(value.get_ref<const std::string&>()) : std::string_view();
}

}  // namespace

Result<bool> ledger_claim_allowed(Replica& replica, std::string_view message_id, std::string_view source,
                                  std::string_view peer, std::string_view text) {
  auto item = auto_reply_row(replica, message_id);
  if (!item) return std::unexpected(item.error());
  if (item->is_null()) return true;
  const auto& entry = *item;
  if (text_member(entry, "state") != "sending") return false;
  if (!entry["contextHash"].is_string() || text_member(entry, "contextHash").size() != kContextHashBytes) return false;
  if (source != "messages") return false;
  if (text_member(entry, "peer") != peer || text_member(entry, "text") != text) return false;
  auto person = text_member(entry, "personId");
  auto thread = text_member(entry, "threadId");
  auto blocked = shadow_blocks_live(replica, person, thread, json_integer(entry["receivedAt"]).value_or(0));
  if (!blocked) return std::unexpected(blocked.error());
  if (*blocked) return false;
  return auto_reply_scope(replica, person, thread, peer);
}

}  // namespace ostrel::worker::auto_reply
