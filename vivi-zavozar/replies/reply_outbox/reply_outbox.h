// The conversations that wait for the owner's reply. One reply thread per
// conversation of one message source (`imessage`, `whatsapp`, `instagram`)
// with one peer, named by an id keyed with the store's secret. Observation
// opens, refreshes and settles threads; the owner dismisses, snoozes and
// hides; every change the account service must learn of waits on the thread
// itself (`op`, `snooze_op`, `draft_pending`) under its `version` until the
// desktop reports the upload's outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/json.h"
#include "store/error.h"

namespace ostrel::worker {

class Replica;
class Handlers;

namespace reply_outbox {

// Creates the reply tables and brings an older store's up to date.
Result<void> initialize_reply_outbox(Replica& replica);

// `imessage`, `whatsapp` or `instagram`, byte for byte.
bool source_name(std::string_view source);
// 1 to 320 bytes without control characters (C0, DEL and C1).
bool conversation_peer(std::string_view peer);
// 64 lower-case hexadecimal digits.
bool thread_id_form(std::string_view id);
// A contact id: 1 to 200 bytes without control characters and without
// Unicode white space at either end.
bool person_id_form(std::string_view id);
// "phone:+" and 7 to 15 digits, "email:" and at least three bytes with an
// at sign, or "instagram:" and 1 to 64 letters, digits, "_" or "."; at most
// 330 bytes, no white space or control character.
bool valid_peer_key(std::string_view key);

// The thread id of a conversation: InvalidPage for a bad source or peer;
// Storage or EncryptionUnavailable when the store's key cannot be had.
// Every conversation key of the store comes from here or from
// `reply_thread_key`.
Result<std::string> reply_thread_id(Replica& replica, std::string_view source, std::string_view peer);

// The same id under the store's reply key already at hand, for a source and
// peer already checked.
std::string reply_thread_key(ByteView reply_key, std::string_view source, std::string_view peer);

// The fingerprint of one dismissed message of a thread.
std::string dismissal_key(std::string_view thread_id, std::int64_t received_at);

// Stores a draft on the open thread of a conversation; answers {owner,
// threadId, saved, queued}. Runs in the caller's transaction when there is
// one (the assisted-draft save writes the draft's origin right after it).
Result<json::Json> save_reply_draft(Replica& replica, std::string_view source, std::string_view peer,
                                    const std::string& draft, const std::optional<std::string>& summary,
                                    std::int64_t now);

}  // namespace reply_outbox

void register_reply_outbox_handlers(Handlers& handlers);

}  // namespace ostrel::worker
