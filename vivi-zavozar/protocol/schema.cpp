#include "protocol/schema.h"

#include "core/base64.h"

#include <cmath>
#include <set>

namespace ostrel::worker::schema {

namespace {

TypeRef make(Kind kind) {
  auto t = std::make_shared<Type>();
  t->kind = kind;
  return t;
}

std::unexpected<std::string> fail(std::string why) { return std::unexpected(std::move(why)); }

std::expected<Json, std::string> decode_integer(const Type& type, const Json& value) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > type.max) return fail("integer above range");
    if (type.min > 0 && v < static_cast<std::uint64_t>(type.min)) return fail("integer below range");
    return value;
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v < type.min) return fail("integer below range");
    if (v >= 0 && static_cast<std::uint64_t>(v) > type.max) return fail("integer above range");
    return value;
  }
  return fail("not an integer");
}

std::expected<Json, std::string> decode_names(const Type& type, const Json& value) {
  const std::string* name = nullptr;
  if (value.is_string()) {
    name = &value.get_ref<const std::string&>();
  } else if (type.names_object_form && value.is_object() && value.size() == 1) {
    const auto& inner = value.begin().value();
    if (!(inner.is_null() || (inner.is_object() && inner.empty()))) return fail("bad name object");
    name = &value.begin().key();
  } else {
    return fail("not a name");
  }
  for (const auto& n : type.names) {
    if (n == *name) return Json(n);
  }
  return fail("unknown name");
}

}  // namespace

TypeRef text() { return make(Kind::Text); }
TypeRef boolean() { return make(Kind::Bool); }
TypeRef f64() { return make(Kind::Float); }
TypeRef any() { return make(Kind::Any); }
TypeRef any_object() { return make(Kind::AnyObject); }

TypeRef integer(std::int64_t min, std::uint64_t max) {
  auto t = std::make_shared<Type>();
  t->kind = Kind::Integer;
  t->min = min;
  t->max = max;
  return t;
}
TypeRef i32() { return integer(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()); }
TypeRef i64() { return integer(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()); }
TypeRef u8() { return integer(0, 255); }
TypeRef u16() { return integer(0, 65535); }
TypeRef u32() { return integer(0, std::numeric_limits<std::uint32_t>::max()); }
TypeRef u64() { return integer(0, std::numeric_limits<std::uint64_t>::max()); }

TypeRef array_of(TypeRef element) {
  auto t = std::make_shared<Type>();
  t->kind = Kind::Array;
  t->element = std::move(element);
  return t;
}

TypeRef bytes() {
  auto t = std::make_shared<Type>();
  t->kind = Kind::Bytes;
  t->element = u8();
  return t;
}

TypeRef map_of(TypeRef value) {
  auto t = std::make_shared<Type>();
  t->kind = Kind::Map;
  t->element = std::move(value);
  return t;
}

TypeRef record(std::string name, std::vector<Field> fields) {
  auto t = std::make_shared<Type>();
  t->kind = Kind::Record;
  t->name = std::move(name);
  t->fields = std::move(fields);
  return t;
}

TypeRef open_record(std::string name, std::vector<Field> fields) {
  auto t = std::make_shared<Type>();
  t->kind = Kind::Record;
  t->name = std::move(name);
  t->fields = std::move(fields);
  t->ignore_unknown = true;
  return t;
}

TypeRef one_of(std::vector<std::string> names, bool object_form) {
  auto t = std::make_shared<Type>();
  t->kind = Kind::Names;
  t->names = std::move(names);
  t->names_object_form = object_form;
  return t;
}

Field required(std::string name, TypeRef type) { return {std::move(name), std::move(type), Presence::Required, Json()}; }
Field optional(std::string name, TypeRef type) { return {std::move(name), std::move(type), Presence::Optional, Json()}; }
Field defaulted(std::string name, TypeRef type, Json fallback) {
  return {std::move(name), std::move(type), Presence::Defaulted, std::move(fallback)};
}

std::expected<Json, std::string> decode(const Type& type, const Json& value) {
  switch (type.kind) {
    case Kind::Text:
      if (!value.is_string()) return fail("not a string");
      return value;
    case Kind::Bool:
      if (!value.is_boolean()) return fail("not a boolean");
      return value;
    case Kind::Integer:
      return decode_integer(type, value);
    case Kind::Float:
      if (value.is_number_float()) return value;
      if (value.is_number_unsigned()) return Json(static_cast<double>(value.get<std::uint64_t>()));
      if (value.is_number_integer()) return Json(static_cast<double>(value.get<std::int64_t>()));
      return fail("not a number");
    case Kind::Any:
      return value;
    case Kind::AnyObject:
      if (!value.is_object()) return fail("not an object");
      return value;
    case Kind::Array: {
      if (!value.is_array()) return fail("not an array");
      Json out = Json::array();
      for (const auto& element : value) {
        auto decoded = decode(*type.element, element);
        if (!decoded) return decoded;
        out.push_back(std::move(*decoded));
      }
      return out;
    }
    case Kind::Bytes: {
      if (value.is_binary()) return value;  // read from canonical byte values already
      if (value.is_string()) {
        // The compact form: the bytes' standard base64 text.
        auto decoded = base64::decode(value.get_ref<const std::string&>());
        if (!decoded) return fail("not base64");
        return Json::binary(std::vector<std::uint8_t>(decoded->begin(), decoded->end()));
      }
      if (!value.is_array()) return fail("not an array");
      Json::binary_t out;
      out.reserve(value.size());
      for (const auto& element : value) {
        auto decoded = decode_integer(*type.element, element);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        out.push_back(static_cast<std::uint8_t>(element.get<std::uint64_t>()));
      }
      return Json::binary(std::move(out));
    }
    case Kind::Map: {
      if (!value.is_object()) return fail("not an object");
      Json out = Json::object();
      for (const auto& [key, element] : value.items()) {
        auto decoded = decode(*type.element, element);
        if (!decoded) return decoded;
        out[key] = std::move(*decoded);
      }
      return out;
    }
    case Kind::Record:
      return decode_fields(type.fields, value, nullptr, type.ignore_unknown);
    case Kind::Names:
      return decode_names(type, value);
  }
  return fail("unknown kind");
}

namespace {

std::expected<Json, std::string> decode_one(const Field& field, const Json* given) {
  bool absent = given == nullptr;
  bool null = !absent && given->is_null();
  if (field.type->kind == Kind::Any && !absent) return *given;
  switch (field.presence) {
    case Presence::Required:
      if (absent) return fail("missing field " + field.name);
      break;
    case Presence::Optional:
      if (absent || null) return Json(nullptr);
      break;
    case Presence::Defaulted:
      if (absent) return field.fallback;
      // A field whose default is "none" takes null as that none too.
      if (null && field.fallback.is_null()) return Json(nullptr);
      break;
  }
  auto decoded = decode(*field.type, *given);
  if (!decoded) return fail(field.name + ": " + decoded.error());
  return decoded;
}

}  // namespace

std::expected<Json, std::string> decode_fields(const std::vector<Field>& fields, const Json& value,
                                               const char* skip_key, bool ignore_unknown) {
  Json out = Json::object();
  if (value.is_array()) {
    if (value.size() > fields.size()) return fail("too many elements");
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const Json* given = i < value.size() ? &value[i] : nullptr;
      // In the array form a missing element is a missing field, except
      // for a field that has a default.
      if (given == nullptr && fields[i].presence != Presence::Defaulted) return fail("missing element " + fields[i].name);
      auto decoded = decode_one(fields[i], given);
      if (!decoded) return decoded;
      out[fields[i].name] = std::move(*decoded);
    }
    return out;
  }
  if (!value.is_object()) return fail("not an object");
  for (const auto& [key, element] : value.items()) {
    if (ignore_unknown) break;
    if (skip_key != nullptr && key == skip_key) continue;
    bool known = false;
    for (const auto& f : fields) known = known || f.name == key;
    if (!known) return fail("unknown key " + key);
  }
  for (const auto& f : fields) {
    auto it = value.find(f.name);
    auto decoded = decode_one(f, it == value.end() ? nullptr : &*it);
    if (!decoded) return decoded;
    out[f.name] = std::move(*decoded);
  }
  return out;
}

}  // namespace ostrel::worker::schema
