#include "archive/archive_handlers.h"

#include "archive/action_ledger.h"
#include "archive/archive_store.h"
#include "archive/calendar_lookups.h"
#include "protocol/handlers.h"

namespace ostrel::worker {

namespace {

using json::Json;

Result<Json> saved(Result<void> outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  return Json{{"saved", true}};
}

const std::string& text(const Json& fields, const char* key) { return fields.at(key).get_ref<const std::string&>(); }

}  // namespace

void register_archive_handlers(Handlers& handlers) {
  handlers.add(Command::save_archive, [](Replica& replica, const Json& fields) {
    return saved(archive::save_archive(replica, fields.at("archive")));
  });
  handlers.add(Command::archive_status, [](Replica& replica, const Json&) { return archive::archive_status(replica); });
  handlers.add(Command::archive_rows, [](Replica& replica, const Json& fields) {
    return archive::archive_rows(replica, text(fields, "collection"), fields.at("offset").get<std::uint64_t>());
  });
  handlers.add(Command::prepare_action, [](Replica& replica, const Json& fields) {
    return saved(archive::prepare_action(replica, text(fields, "operation"), text(fields, "tool"), fields.at("args")));
  });
  handlers.add(Command::attempt_action, [](Replica& replica, const Json& fields) {
    return archive::attempt_action(replica, text(fields, "operation"), fields.at("now").get<std::int64_t>());
  });
  handlers.add(Command::finish_action, [](Replica& replica, const Json& fields) {
    return saved(archive::finish_action(replica, text(fields, "operation"), fields.at("result")));
  });
  handlers.add(Command::action, [](Replica& replica, const Json& fields) {
    return archive::action(replica, text(fields, "operation"));
  });
  handlers.add(Command::actions, [](Replica& replica, const Json&) { return archive::actions(replica); });
  handlers.add(Command::calendar_action, [](Replica& replica, const Json& fields) {
    return archive::calendar_action(replica, text(fields, "event_id"));
  });
  handlers.add(Command::calendar_request_matches, [](Replica& replica, const Json& fields) {
    return archive::calendar_request_matches(replica, fields.at("tools"), fields.at("args"));
  });
}

}  // namespace ostrel::worker
