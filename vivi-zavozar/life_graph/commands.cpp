#include "life_graph/commands.h"

#include "life_graph/outbox.h"
#include "life_graph/snapshots.h"

namespace ostrel::worker {

namespace {

using json::Json;

std::string text_field(const Json& fields, const char* name) { return fields.at(name).get<std::string>(); }

Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json record_json(const std::optional<life_graph::Record>& record) {
  if (!record) return nullptr;
  return Json{{"id", record->id}, {"version", record->version}, {"value", record->value.value_or(nullptr)}};
}

}  // namespace

void register_life_graph(Handlers& handlers) {
  handlers.add(Command::begin, [](Replica& replica, const Json& fields) -> Result<Json> {
    auto collections = fields.at("collections").get<std::vector<std::string>>();
    if (auto r = life_graph::begin(replica, text_field(fields, "snapshot"), collections); !r) {
      return std::unexpected(r.error());
    }
    return Json{{"staged", true}};
  });
  handlers.add(Command::apply, [](Replica& replica, const Json& fields) -> Result<Json> {
    auto applied = life_graph::apply(replica, life_graph::page_from_json(fields.at("page")));
    if (!applied) return std::unexpected(applied.error());
    return Json{{"applied", life_graph::applied_name(*applied)}};
  });
  handlers.add(Command::activate, [](Replica& replica, const Json& fields) -> Result<Json> {
    if (auto r = life_graph::activate(replica, text_field(fields, "snapshot")); !r) return std::unexpected(r.error());
    return Json{{"active", true}};
  });
  handlers.add(Command::checkpoint, [](Replica& replica, const Json& fields) -> Result<Json> {
    auto position = life_graph::checkpoint(replica, text_field(fields, "snapshot"), text_field(fields, "collection"));
    if (!position) return std::unexpected(position.error());
    return Json{{"complete", position->complete}, {"cursor", optional_json(position->cursor)}};
  });
  handlers.add(Command::read, [](Replica& replica, const Json& fields) -> Result<Json> {
    auto record = life_graph::read(replica, text_field(fields, "collection"), text_field(fields, "record"));
    if (!record) return std::unexpected(record.error());
    return Json{{"record", record_json(*record)}};
  });
  handlers.add(Command::enqueue, [](Replica& replica, const Json& fields) -> Result<Json> {
    auto queued = life_graph::enqueue(replica, life_graph::mutation_from_json(fields.at("mutation")));
    if (!queued) return std::unexpected(queued.error());
    return Json{{"queued", life_graph::applied_name(*queued)}};
  });
}

}  // namespace ostrel::worker
