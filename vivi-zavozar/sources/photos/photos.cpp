#include "sources/photos/photos.h"

#include "protocol/field_access.h"
#include "sources/photos/catalog_pages.h"
#include "sources/photos/photo_cache.h"
#include "sources/photos/photo_catalog.h"
#include "sources/photos/place_names.h"

namespace ostrel::worker::photos {

namespace {

using json::Json;

std::optional<bool> optional_bool(const Json& fields, const char* key) {
  const auto& value = fields.at(key);
  if (value.is_null()) return std::nullopt;
  return value.get<bool>();
}

std::optional<std::uint64_t> optional_unsigned(const Json& fields, const char* key) {
  const auto& value = fields.at(key);
  if (value.is_null()) return std::nullopt;
  return value.get<std::uint64_t>();
}

}  // namespace

void register_handlers(Handlers& h) {
  h.add(Command::photo_catalog_status, [](Replica& replica, const Json&) { return photo_catalog_status(replica); });
  h.add(Command::apply_photo_catalog, [](Replica& replica, const Json& f) {
    return apply_photo_catalog(replica, fields::text(f, "scan"), fields::unsigned_integer(f, "offset"),
                               fields::unsigned_integer(f, "total"), f.at("items"), fields::integer(f, "saved_at"));
  });
  h.add(Command::photo_catalog_rows, [](Replica& replica, const Json& f) {
    return photo_catalog_rows(replica, fields::unsigned_integer(f, "offset"), f.at("filter"));
  });
  h.add(Command::photo_places, [](Replica& replica, const Json&) { return photo_places(replica); });
  h.add(Command::photo_place_name, [](Replica& replica, const Json& f) {
    return photo_place_name(replica, f.at("latitude").get<double>(), f.at("longitude").get<double>(),
                            fields::optional_text(f, "name"), fields::integer(f, "saved_at"));
  });
  h.add(Command::photo_connection,
        [](Replica& replica, const Json& f) { return photo_connection(replica, optional_bool(f, "enabled")); });
  h.add(Command::save_photos, [](Replica& replica, const Json& f) {
    return save_photos(replica, f.at("items"), optional_unsigned(f, "total"), optional_bool(f, "limited"),
                       fields::integer(f, "saved_at"));
  });
  h.add(Command::cached_photos,
        [](Replica& replica, const Json& f) { return cached_photos(replica, fields::unsigned_integer(f, "offset")); });
  h.add(Command::save_photo_preview, [](Replica& replica, const Json& f) {
    return save_photo_preview(replica, f.at("preview"), fields::integer(f, "saved_at"));
  });
}

}  // namespace ostrel::worker::photos
