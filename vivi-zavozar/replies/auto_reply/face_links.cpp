#include "replies/auto_reply/face_links.h"

namespace ostrel::worker::face_links {

Result<bool> managed_by_face(Replica&, std::string_view) { return false; }

Result<std::vector<std::string>> managed_threads(Replica&) { return std::vector<std::string>{}; }

Result<json::Json> public_face_review(Replica&, std::string_view) { return json::Json(nullptr); }

Result<json::Json> clone_face_review(Replica&, std::string_view) { return json::Json(nullptr); }

Result<bool> face_reviews_hold(Replica&, std::string_view) { return true; }

Result<void> face_message_event(Replica&, std::string_view, std::string_view, std::int64_t) { return {}; }

}  // namespace ostrel::worker::face_links
