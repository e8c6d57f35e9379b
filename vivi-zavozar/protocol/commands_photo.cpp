#include "protocol/commands.h"

namespace ostrel::worker {

// The recent-photos cache, the photo catalog, place names and the photo
// index. Photo bodies, filters, previews and index arguments are free-form
// JSON that the store checks itself.
void define_photo_commands(SchemaTable& table) {
  using namespace schema;
  table.define_without_fields(Command::photo_catalog_status);
  table.define(Command::photo_catalog_rows, {required("offset", u64()), optional("filter", any())});
  table.define_without_fields(Command::photo_places);
  table.define(Command::photo_place_name, {
      required("latitude", f64()),
      required("longitude", f64()),
      optional("name", text()),
      defaulted("saved_at", i64(), Json(0)),
  });
  table.define(Command::apply_photo_catalog, {
      required("scan", text()),
      required("offset", u64()),
      required("total", u64()),
      required("items", array_of(any())),
      required("saved_at", i64()),
  });
  table.define(Command::photo_connection, {optional("enabled", boolean())});
  table.define(Command::cached_photos, {required("offset", u64())});
  table.define(Command::save_photo_preview, {required("preview", any()), required("saved_at", i64())});
  table.define(Command::save_photos, {
      required("items", array_of(any())),
      optional("total", u64()),
      optional("limited", boolean()),
      required("saved_at", i64()),
  });
  table.define(Command::photo_index, {required("operation", text()), required("args", any()), required("now", i64())});
}

}  // namespace ostrel::worker
