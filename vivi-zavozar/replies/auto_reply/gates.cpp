#include "replies/auto_reply/gates.h"

#include "replies/auto_reply/auto_reply_store.h"
#include "replies/auto_reply/face_links.h"
#include "store/replica.h"
#include "store/statements.h"

namespace ostrel::worker::auto_reply {

Result<bool> auto_reply_allowed(Replica& replica, std::string_view person_id) {
  return exists(replica.db(), "SELECT EXISTS(SELECT 1 FROM auto_reply_people WHERE person_id=?1)", person_id);
}

Result<bool> waiting_for_owner(Replica& replica, std::string_view thread_id) {
  return exists(replica.db(),
                "SELECT EXISTS(SELECT 1 FROM auto_reply_turns WHERE thread_id=?1 AND needs_owner_out_at IS NOT NULL)",
                thread_id);
}

Result<std::int64_t> auto_reply_claimed_since(Replica& replica, std::int64_t since,
                                              std::optional<std::string_view> person_id) {
  if (person_id) {
    return single_int(replica.db(),
                      "SELECT count(*) FROM auto_reply_outbox WHERE state IN ('sending','sent','unknown') "
                      "AND claimed_at>=?1 AND person_id=?2",
                      since, *person_id);
  }
  return single_int(replica.db(),
                    "SELECT count(*) FROM auto_reply_outbox WHERE state IN ('sending','sent','unknown') "
                    "AND claimed_at>=?1",
                    since);
}

Result<bool> shadow_blocks_live(Replica& replica, std::string_view person_id, std::string_view thread_id,
                                std::int64_t received_at) {
  return exists(replica.db(),
                "SELECT EXISTS(SELECT 1 FROM auto_reply_shadow_people WHERE (person_id=?1 AND enabled=1) "
                "OR (thread_id=?2 AND blocked_through>=?3))",
                person_id, thread_id, received_at);
}

Result<bool> auto_reply_scope(Replica& replica, std::string_view person_id, std::string_view thread_id,
                              std::string_view peer) {
  auto linked = exists(replica.db(),
                       "SELECT EXISTS(SELECT 1 FROM contacts_current c JOIN reply_threads r ON r.person_id=c.id "
                       "WHERE c.id=?1 AND r.thread_id=?2 AND r.peer=?3 AND r.source='imessage' AND r.status='open')",
                       person_id, thread_id, peer);
  if (!linked || !*linked) return linked;
  auto mission = has_active_mission(replica, thread_id);
  if (!mission) return mission;
  auto settings = read_settings(replica);
  if (!settings) return std::unexpected(settings.error());
  if (!settings->enabled) return false;
  auto allowed = auto_reply_allowed(replica, person_id);
  if (!allowed || !*allowed) return allowed;
  if (*mission) return false;
  auto waiting = waiting_for_owner(replica, thread_id);
  if (!waiting || *waiting) return waiting ? Result<bool>(false) : waiting;
  auto face = face_links::managed_by_face(replica, thread_id);
  if (!face || *face) return face ? Result<bool>(false) : face;
  auto shadow = shadow_blocks_live(replica, person_id, thread_id, kPersonTestOnly);
  if (!shadow) return shadow;
  return !*shadow;
}

}  // namespace ostrel::worker::auto_reply
