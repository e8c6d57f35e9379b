#include "protocol/field_access.h"
#include "protocol/handlers.h"
#include "replies/faces/faces.h"

namespace ostrel::worker {

namespace {

using json::Json;

Result<Json> public_face_command(Replica& replica, const Json& f) {
  return faces::public_face(replica, fields::text(f, "operation"), f.at("args"));
}

Result<Json> clone_face_command(Replica& replica, const Json& f) {
  return faces::clone_face(replica, fields::text(f, "face"), fields::text(f, "operation"), f.at("args"));
}

Result<Json> face_activity_command(Replica& replica, const Json& f) {
  return faces::face_activity(replica, fields::text(f, "operation"), f.at("args"), fields::integer(f, "now"));
}

Result<Json> face_queue_command(Replica& replica, const Json& f) {
  return faces::face_queue(replica, fields::text(f, "operation"), f.at("args"), fields::integer(f, "now"));
}

}  // namespace

void register_face_handlers(Handlers& handlers) {
  handlers.add(Command::public_face, public_face_command);
  handlers.add(Command::clone_face, clone_face_command);
  handlers.add(Command::face_activity, face_activity_command);
  handlers.add(Command::face_queue, face_queue_command);
}

}  // namespace ostrel::worker
