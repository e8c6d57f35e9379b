#include "replies/auto_reply/face_links.h"

#include "replies/faces/faces.h"
#include "store/replica.h"
#include "store/statements.h"

namespace ostrel::worker::face_links {

namespace {

using json::Json;

// The one row a review lookup finds, or nothing.
Result<bool> found_row(sqlite::Statement& stmt) {
  auto row = step_row(stmt);
  if (!row) return std::unexpected(row.error());
  return *row;
}

}  // namespace

Result<bool> managed_by_face(Replica& replica, std::string_view thread_id) {
  auto found = single_int(replica.db(),
                          "SELECT EXISTS(SELECT 1 FROM public_face_audience WHERE thread_id=?1) OR "
                          "EXISTS(SELECT 1 FROM clone_face_audience WHERE thread_id=?1)",
                          thread_id);
  if (!found) return std::unexpected(found.error());
  return *found != 0;
}

Result<std::vector<std::string>> managed_threads(Replica& replica) {
  auto stmt = prepare(replica.db(),
                      "SELECT thread_id FROM public_face_audience UNION SELECT thread_id FROM clone_face_audience "
                      "ORDER BY 1");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<std::string> threads;
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    threads.push_back(stmt->column_text(0));
  }
  return threads;
}

Result<Json> public_face_review(Replica& replica, std::string_view message_id) {
  auto stmt = prepare(replica.db(), "SELECT revision,thread_id,peer FROM public_face_reviews WHERE message_id=?1",
                      message_id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = found_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return Json(nullptr);
  return Json{{"revision", stmt->column_int64(0)}, {"threadId", stmt->column_text(1)}, {"peer", stmt->column_text(2)}};
}

Result<Json> clone_face_review(Replica& replica, std::string_view message_id) {
  auto stmt = prepare(replica.db(),
                      "SELECT face,revision,thread_id,peer,context_hash FROM clone_face_reviews WHERE message_id=?1",
                      message_id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = found_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return Json(nullptr);
  return Json{{"face", stmt->column_text(0)},
              {"revision", stmt->column_int64(1)},
              {"threadId", stmt->column_text(2)},
              {"peer", stmt->column_text(3)},
              {"contextHash", stmt->column_text(4)}};
}

std::string review_thread_sql(std::string_view id_column) {
  const std::string id(id_column);
  // Both tables keep one review per message and a thread that is never
  // NULL, so a NULL from the first means it has no review of that message.
  return "coalesce((SELECT thread_id FROM public_face_reviews WHERE message_id=" + id +
         "),(SELECT thread_id FROM clone_face_reviews WHERE message_id=" + id + "))";
}

Result<bool> face_reviews_hold(Replica& replica, std::string_view message_id) {
  auto broken = single_int(
      replica.db(),
      "SELECT EXISTS(SELECT 1 FROM public_face_reviews r WHERE r.message_id=?1 AND NOT EXISTS("
      "SELECT 1 FROM public_face_profile p JOIN public_face_audience a ON a.thread_id=r.thread_id AND a.peer=r.peer "
      "WHERE p.id=1 AND p.enabled=1 AND p.revision=r.revision)) OR "
      "EXISTS(SELECT 1 FROM clone_face_reviews r WHERE r.message_id=?1 AND (r.context_hash='' OR NOT EXISTS("
      "SELECT 1 FROM clone_face_profiles p JOIN clone_face_audience a ON a.face=p.face AND a.thread_id=r.thread_id "
      "AND a.peer=r.peer WHERE p.face=r.face AND p.enabled=1 AND p.revision=r.revision)))",
      message_id);
  if (!broken) return std::unexpected(broken.error());
  return *broken == 0;
}

Result<void> face_message_event(Replica& replica, std::string_view message_id, std::string_view kind,
                                std::int64_t now) {
  return faces::face_message_event(replica, message_id, kind, now);
}

}  // namespace ostrel::worker::face_links
